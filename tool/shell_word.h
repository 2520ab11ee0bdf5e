// SPDX-License-Identifier: MIT
// Words for a command line that a person or a batch system will run.
#ifndef PELLMAR_TOOL_SHELL_WORD_H
#define PELLMAR_TOOL_SHELL_WORD_H

#include <string>

namespace pellmar::tool {

// `text` in single quotes, a quote inside it as '"'"': one word for sh.
std::string shell_quoted(const std::string &text);

// `text` as it is when sh would take it as one word unchanged, else quoted.
std::string shell_word(const std::string &text);

}  // namespace pellmar::tool

#endif
