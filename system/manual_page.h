// SPDX-License-Identifier: MIT
// How a program's manual page is opened where the program runs, found from
// the program's own place as its other files are: installed beside its
// page, "man PAGE"; in a build tree, whose copy of the pages lies beside the
// programs (man/), "man -l" with that copy's path.
#ifndef PELLMAR_SYSTEM_MANUAL_PAGE_H
#define PELLMAR_SYSTEM_MANUAL_PAGE_H

#include <string>

namespace pellmar::system {

// The command that opens section-1 page `page` ("pellmar-trace"); "man
// PAGE" when no page can be found at all, which is what an installed copy
// whose pages were left out would want too.
std::string manual_command(const std::string &page);

}  // namespace pellmar::system

#endif
