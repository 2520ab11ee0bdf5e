// SPDX-License-Identifier: MIT
#include "trace/trace_line.h"

#include <charconv>

namespace pellmar::trace {

namespace {

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

// Reads a decimal number as printf's %d/%ld writes it: an optional '-',
// then digits without leading zeros, and no "-0". Out of range fails.
template <typename Int>
bool take_number(std::string_view &text, Int &value)
{
    const std::size_t digits_at = !text.empty() && text.front() == '-' ? 1 : 0;
    if (text.size() <= digits_at || !is_digit(text[digits_at])) {
        return false;
    }
    const bool leading_zero =
        text[digits_at] == '0' && text.size() > digits_at + 1 && is_digit(text[digits_at + 1]);
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || leading_zero || (digits_at == 1 && value == 0)) {
        return false;
    }
    text.remove_prefix(static_cast<std::size_t>(end - text.data()));
    return true;
}

bool take_literal(std::string_view &text, std::string_view literal)
{
    if (!text.starts_with(literal)) {
        return false;
    }
    text.remove_prefix(literal.size());
    return true;
}

}  // namespace

// Walks the grammar: the opening and time, the role word and id, then the
// words of that role's kinds, and the count of the buffer lines.
std::optional<TraceEvent> parse_trace_line(std::string_view line)
{
    TraceEvent event{EventKind::produced, 0, 0, 0};
    if (!take_literal(line, common::line_opening) || !take_number(line, event.time) ||
        !take_literal(line, " ")) {
        return std::nullopt;
    }
    const bool producer = line.starts_with(common::producer_word);
    if (!take_literal(line, producer ? common::producer_word : common::consumer_word) ||
        !take_literal(line, " ") || !take_number(line, event.id) || !take_literal(line, " ")) {
        return std::nullopt;
    }
    for (const EventKind kind : common::event_kinds) {
        const common::LineWords &words = common::line_words(kind);
        if (common::is_producer_kind(kind) != producer || !take_literal(line, words.words)) {
            continue;
        }
        event.kind = kind;
        if (words.has_count &&
            (!take_literal(line, common::count_opening) || !take_number(line, event.count))) {
            return std::nullopt;
        }
        return line.empty() ? std::optional<TraceEvent>(event) : std::nullopt;
    }
    return std::nullopt;
}

}  // namespace pellmar::trace
