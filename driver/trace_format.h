// SPDX-License-Identifier: MIT
// The four trace lines, formatted without printf.
#ifndef PELLMAR_DRIVER_TRACE_FORMAT_H
#define PELLMAR_DRIVER_TRACE_FORMAT_H

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

enum class TraceLineKind { produced, adding, removing, consumed };

// Room for the longest line: both numbers at their most negative.
inline constexpr std::size_t trace_line_capacity = 128;

namespace trace_format_detail {

inline char *put(char *at, std::string_view text)
{
    std::memcpy(at, text.data(), text.size());
    return at + text.size();
}

template <typename Int>
char *put(char *at, Int value)
{
    return std::to_chars(at, at + 24, value).ptr;  // 24 > the 20 characters of INT64_MIN
}

}  // namespace trace_format_detail

// Writes the line of `kind` into `out` and returns its length: exactly what
// printf gives for "at time %ld producer %d produced item\n",
// "at time %ld producer %d adding item, count now %d\n",
// "at time %ld consumer %d removing item, count now %d\n" and
// "at time %ld consumer %d consumed item\n". `count` is used by the buffer
// lines only. Two buffer lines are formatted inside the monitor lock, so
// this is kept to a few copies (printf's format parsing costs several
// times as much).
inline std::size_t format_trace_line(char (&out)[trace_line_capacity], TraceLineKind kind, int64_t time,
                                     int32_t id, int32_t count)
{
    using trace_format_detail::put;
    const bool producer = kind == TraceLineKind::produced || kind == TraceLineKind::adding;
    char *at = put(out, std::string_view("at time "));
    at = put(at, time);
    at = put(at, producer ? std::string_view(" producer ") : std::string_view(" consumer "));
    at = put(at, id);
    switch (kind) {
        case TraceLineKind::produced:
            at = put(at, std::string_view(" produced item\n"));
            break;
        case TraceLineKind::consumed:
            at = put(at, std::string_view(" consumed item\n"));
            break;
        case TraceLineKind::adding:
        case TraceLineKind::removing:
            at = put(at, kind == TraceLineKind::adding ? std::string_view(" adding item, count now ")
                                                       : std::string_view(" removing item, count now "));
            at = put(at, count);
            *at++ = '\n';
            break;
    }
    return static_cast<std::size_t>(at - out);
}

#endif
