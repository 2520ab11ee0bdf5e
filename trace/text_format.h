// SPDX-License-Identifier: MIT
// printf-style formatting into a std::string, for the tool's text, JSON and
// SVG output.
#ifndef PELLMAR_TRACE_TEXT_FORMAT_H
#define PELLMAR_TRACE_TEXT_FORMAT_H

#include <concepts>
#include <cstdio>
#include <string>

namespace pellmar::trace {

// Formats `format` with `values`, at whatever length the result takes:
// measured first, then written, never cut.
template <typename... Values>
std::string format(const char *format, Values... values)
{
    const int length = std::snprintf(nullptr, 0, format, values...);
    if (length <= 0) {
        return {};
    }
    std::string text(static_cast<std::size_t>(length), '\0');
    std::snprintf(text.data(), text.size() + 1, format, values...);
    return text;
}

// "1 item", "2 items": a count of any integer type with its noun.
template <std::integral Count>
std::string counted(Count n, const char *one, const char *many)
{
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace pellmar::trace

#endif
