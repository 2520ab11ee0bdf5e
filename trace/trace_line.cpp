// SPDX-License-Identifier: MIT
#include "trace/trace_line.h"

#include <charconv>

namespace pellmar_trace {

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

std::string_view event_kind_name(EventKind kind)
{
    switch (kind) {
        case EventKind::produced:
            return "produced item";
        case EventKind::adding:
            return "adding item";
        case EventKind::removing:
            return "removing item";
        case EventKind::consumed:
            return "consumed item";
    }
    return "?";
}

std::optional<TraceEvent> parse_trace_line(std::string_view line)
{
    TraceEvent event{EventKind::produced, 0, 0, 0};
    if (!take_literal(line, "at time ") || !take_number(line, event.time)) {
        return std::nullopt;
    }
    const bool producer = take_literal(line, " producer ");
    if (!producer && !take_literal(line, " consumer ")) {
        return std::nullopt;
    }
    if (!take_number(line, event.id)) {
        return std::nullopt;
    }
    if (producer && line == " produced item") {
        event.kind = EventKind::produced;
        return event;
    }
    if (!producer && line == " consumed item") {
        event.kind = EventKind::consumed;
        return event;
    }
    event.kind = producer ? EventKind::adding : EventKind::removing;
    const std::string_view buffer_text = producer ? " adding item, count now " : " removing item, count now ";
    if (!take_literal(line, buffer_text) || !take_number(line, event.count) || !line.empty()) {
        return std::nullopt;
    }
    return event;
}

}  // namespace pellmar_trace
