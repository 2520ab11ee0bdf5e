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

// A word that a line of shell carries as it is: no control character (a
// newline would end the line, and run what follows as a command, when the
// lines are run one at a time), and no NUL, which no argument can hold.
bool shell_can_carry(const std::string &word);

}  // namespace pellmar::tool

#endif
