// SPDX-License-Identifier: MIT
// The grammar of a test-pellmar trace, written once for the writer that makes
// the lines and the parser that reads them:
//
//   at time T producer ID produced item
//   at time T producer ID adding item, count now C
//   at time T consumer ID removing item, count now C
//   at time T consumer ID consumed item
//
// T is a 64-bit, ID and C 32-bit signed decimals, as printf's %ld and %d
// write them.
#ifndef PELLMAR_COMMON_TRACE_GRAMMAR_H
#define PELLMAR_COMMON_TRACE_GRAMMAR_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace pellmar::common {

enum class EventKind : uint8_t { produced, adding, removing, consumed };
inline constexpr std::size_t event_kind_count = 4;
inline constexpr std::array<EventKind, event_kind_count> event_kinds{EventKind::produced, EventKind::adding,
                                                                     EventKind::removing, EventKind::consumed};

inline constexpr std::string_view producer_word = "producer";
inline constexpr std::string_view consumer_word = "consumer";

// What tells one kind of line from another.
struct LineWords {
    std::string_view role;   // producer_word or consumer_word: whose id the line carries
    std::string_view words;  // what happened: "produced item", "adding item", ...
    bool has_count;          // followed by count_opening and the count after the change
};

// Indexed by EventKind.
inline constexpr std::array<LineWords, event_kind_count> trace_grammar{{
    {producer_word, "produced item", false},
    {producer_word, "adding item", true},
    {consumer_word, "removing item", true},
    {consumer_word, "consumed item", false},
}};

// The text before the time, and between a buffer line's words and its count.
inline constexpr std::string_view line_opening = "at time ";
inline constexpr std::string_view count_opening = ", count now ";

// The widest the numbers are written: "-9223372036854775808", "-2147483648".
inline constexpr std::size_t widest_time = 20;
inline constexpr std::size_t widest_int32 = 11;

// The longest line the grammar allows, without its line feed: a reader can
// refuse a line as soon as it passes this, without waiting for its end.
constexpr std::size_t longest_line_of(const LineWords &words)
{
    const std::size_t count = words.has_count ? count_opening.size() + widest_int32 : 0;
    return line_opening.size() + widest_time + 1 + words.role.size() + 1 + widest_int32 + 1 +
           words.words.size() + count;
}

constexpr std::size_t longest_trace_line()
{
    std::size_t longest = 0;
    for (const LineWords &words : trace_grammar) {
        longest = longest_line_of(words) > longest ? longest_line_of(words) : longest;
    }
    return longest;
}

constexpr std::size_t index_of(EventKind kind)
{
    return static_cast<std::size_t>(kind);
}

constexpr const LineWords &line_words(EventKind kind)
{
    return trace_grammar[index_of(kind)];
}

// The text that names a kind in its line: "produced item", "adding item", ...
constexpr std::string_view event_kind_name(EventKind kind)
{
    return line_words(kind).words;
}

constexpr bool is_producer_kind(EventKind kind)
{
    return line_words(kind).role == producer_word;
}

// The lines written inside the monitor, with the count after the change.
constexpr bool is_buffer_kind(EventKind kind)
{
    return line_words(kind).has_count;
}

}  // namespace pellmar::common

#endif
