// SPDX-License-Identifier: MIT
// The one way this project shows bytes it did not write itself (a trace's
// line, a file's name) on a terminal: printable ASCII as it is, every other
// byte, and the backslash that introduces the rest, as \xNN. What comes out
// is one line of plain text that says exactly which bytes went in.
#ifndef PELLMAR_COMMON_ESCAPED_TEXT_H
#define PELLMAR_COMMON_ESCAPED_TEXT_H

#include <cstddef>
#include <limits>
#include <string>
#include <string_view>

namespace pellmar::common {

// `text` escaped; cut after `limit` bytes, marked "...", when longer.
inline std::string escaped(std::string_view text, std::size_t limit = std::numeric_limits<std::size_t>::max())
{
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (const char c : text.substr(0, limit)) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7f && c != '\\') {
            out += c;
        } else {
            out += "\\x";
            out += hex[byte >> 4];
            out += hex[byte & 0xf];
        }
    }
    if (text.size() > limit) {
        out += "...";
    }
    return out;
}

}  // namespace pellmar::common

#endif
