// SPDX-License-Identifier: MIT
// An unnamed temporary file, for text that must be held until it can be
// written out or read again. Unlike std::tmpfile()'s, its descriptor is
// close-on-exec, so that no program this one starts inherits it.
#ifndef PELLMAR_SYSTEM_SPOOL_FILE_H
#define PELLMAR_SYSTEM_SPOOL_FILE_H

#include "system/failure.h"
#include "system/file_descriptor.h"

#include <cstdio>
#include <memory>
#include <string>

namespace pellmar::system {

struct SpoolCloser {
    void operator()(std::FILE *file) const { std::fclose(file); }
};
using SpoolFile = std::unique_ptr<std::FILE, SpoolCloser>;

// Where spools are made: $TMPDIR, else /tmp.
std::string temporary_directory();

// "cannot make a spool file in DIR for PURPOSE": what a spool that cannot
// be made is said to be, naming the directory it was to be in.
std::string cannot_make_spool_for(const std::string &purpose);

// The same as a descriptor, read and written through it.
MaybeFailure open_spool_descriptor(const std::string &what, FileDescriptor &spool);

// A new spool in $TMPDIR (else /tmp), open for reading and writing and
// already unlinked, into `spool`; when none can be made, `what` and why.
MaybeFailure open_spool_file(const std::string &what, SpoolFile &spool);

}  // namespace pellmar::system

#endif
