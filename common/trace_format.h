// SPDX-License-Identifier: MIT
// The four trace lines, formatted without printf from the trace's grammar.
#ifndef PELLMAR_COMMON_TRACE_FORMAT_H
#define PELLMAR_COMMON_TRACE_FORMAT_H

#include "common/trace_grammar.h"

#include <array>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace pellmar::common {

// Room for the longest line: both numbers at their most negative.
inline constexpr std::size_t trace_line_capacity = 128;

namespace trace_format_detail {

// A short text built at compile time from the grammar's words.
struct Piece {
    std::array<char, 32> chars{};
    std::size_t size = 0;

    constexpr void append(std::string_view text)
    {
        for (const char c : text) {
            chars.at(size++) = c;
        }
    }
    constexpr std::string_view view() const { return {chars.data(), size}; }
};

// A line of each kind is: line_opening, time, before_id, id, after_id, and
// for the buffer lines the count and a line feed.
struct LinePieces {
    Piece before_id;  // " producer "
    Piece after_id;   // " produced item\n", or " adding item, count now "
    bool has_count;
};

constexpr std::array<LinePieces, event_kind_count> make_line_pieces()
{
    std::array<LinePieces, event_kind_count> pieces{};
    for (const EventKind kind : event_kinds) {
        const LineWords &words = line_words(kind);
        LinePieces &line = pieces.at(index_of(kind));
        line.before_id.append(" ");
        line.before_id.append(words.role);
        line.before_id.append(" ");
        line.after_id.append(" ");
        line.after_id.append(words.words);
        line.after_id.append(words.has_count ? count_opening : "\n");
        line.has_count = words.has_count;
    }
    return pieces;
}

inline constexpr std::array<LinePieces, event_kind_count> line_pieces = make_line_pieces();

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
// this is kept to a few copies of texts made at compile time, with no
// format to parse as printf has (monitor_bench measures the two; the
// figures are in BENCHMARKS.md).
inline std::size_t format_trace_line(char (&out)[trace_line_capacity], EventKind kind, int64_t time,
                                     int32_t id, int32_t count)
{
    using trace_format_detail::put;
    const trace_format_detail::LinePieces &pieces = trace_format_detail::line_pieces[index_of(kind)];
    char *at = put(out, line_opening);
    at = put(at, time);
    at = put(at, pieces.before_id.view());
    at = put(at, id);
    at = put(at, pieces.after_id.view());
    if (pieces.has_count) {
        at = put(at, count);
        *at++ = '\n';
    }
    return static_cast<std::size_t>(at - out);
}

}  // namespace pellmar::common

#endif
