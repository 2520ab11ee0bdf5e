// SPDX-License-Identifier: MIT
#include "tool/shell_word.h"

#include <algorithm>

namespace pellmar::tool {

std::string shell_quoted(const std::string &text)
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

std::string shell_word(const std::string &text)
{
    const bool plain = !text.empty() && text.find_first_not_of(
                                            "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                            "0123456789_-+=.,:/@%") == std::string::npos;
    return plain ? text : shell_quoted(text);
}

bool shell_can_carry(const std::string &word)
{
    return std::ranges::none_of(word,
                                [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

}  // namespace pellmar::tool
