// SPDX-License-Identifier: MIT
// Words for a command line that a person or a batch system will run: the
// commands that pellmar-trace sweep and pellmar-explore --commands print.
#ifndef PELLMAR_COMMON_SHELL_WORD_H
#define PELLMAR_COMMON_SHELL_WORD_H

#include <algorithm>
#include <string>

namespace pellmar::common {

// `text` in single quotes, a quote inside it as '"'"': one word for sh.
inline std::string shell_quoted(const std::string &text)
{
    std::string quoted = "'";
    for (const char c : text) {
        // Out of the quotes, a quote in double quotes, and back in: no
        // backslash, which a message escapes, so that the word survives
        // standard error as it is.
        quoted += c == '\'' ? std::string("'\"'\"'") : std::string(1, c);
    }
    return quoted + "'";
}

// `text` as it is when sh would take it as one word unchanged, else quoted.
inline std::string shell_word(const std::string &text)
{
    const bool plain = !text.empty() && text.find_first_not_of(
                                            "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                            "0123456789_-+=.,:/@%") == std::string::npos;
    return plain ? text : shell_quoted(text);
}

// A word that a line of shell carries as it is: no control character (a
// newline would end the line, and run what follows as a command, when the
// lines are run one at a time), and no NUL, which no argument can hold.
inline bool shell_can_carry(const std::string &word)
{
    return std::ranges::none_of(word,
                                [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

}  // namespace pellmar::common

#endif
