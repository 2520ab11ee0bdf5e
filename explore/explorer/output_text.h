// SPDX-License-Identifier: MIT
// The trace, the picture and the page of a schedule written out.
#ifndef PELLMAR_EXPLORE_OUTPUT_TEXT_H
#define PELLMAR_EXPLORE_OUTPUT_TEXT_H

#include <string>

namespace pellmar::explore {

// Writes `text` to `path`, the output of option `role` ("trace", "plot" or
// "replay"), made or replaced whole or not at all (system/output_file.h);
// "" or why not. In pellmar-explore's sandbox, which lets the explorer write
// nothing of the user's, a file is written under `role`'s name in the
// directory that pellmar-explore gave, which puts it in place afterwards;
// standard output ("-") is written as it is.
std::string write_file(const std::string &path, const char *role, const std::string &text);

}  // namespace pellmar::explore

#endif
