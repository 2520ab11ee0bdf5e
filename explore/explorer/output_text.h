// SPDX-License-Identifier: MIT
// The trace, the picture and the page of a schedule written out.
#ifndef PELLMAR_EXPLORE_OUTPUT_TEXT_H
#define PELLMAR_EXPLORE_OUTPUT_TEXT_H

#include <string>

namespace pellmar::explore {

// Writes `text` to `path`, made or replaced whole or not at all
// (system/output_file.h); "" or why not.
std::string write_file(const std::string &path, const std::string &text);

}  // namespace pellmar::explore

#endif
