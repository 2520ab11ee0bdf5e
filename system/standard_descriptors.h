// SPDX-License-Identifier: MIT
// Descriptors 0, 1 and 2 always open, before anything else is: a program
// started with one closed (`>&-`) would otherwise get its next pipe or
// pseudo-terminal there, and write its output into what it reads, or hand
// it to a child as that child's standard stream.
#ifndef PELLMAR_SYSTEM_STANDARD_DESCRIPTORS_H
#define PELLMAR_SYSTEM_STANDARD_DESCRIPTORS_H

#include "system/file_descriptor.h"

namespace pellmar::system {

// Called first in main. A closed standard descriptor gets /dev/null opened
// the other way round (standard input for writing, the outputs for
// reading), so that the place is taken and every use of it fails as on a
// closed one (EBADF): a closed standard output still says "write error".
// Ends the program with status 2 when even that cannot be done.
void open_standard_descriptors();

// `fd` itself when it is above the standard descriptors, else a
// close-on-exec copy of it above them (the original closed): for every
// descriptor this layer opens, so that none lands on 0, 1 or 2 even where
// open_standard_descriptors() was not called.
FileDescriptor above_standard(FileDescriptor fd);

}  // namespace pellmar::system

#endif
