// SPDX-License-Identifier: MIT
#include "explore/explorer/schedule_events.h"

#include "common/trace_format.h"

#include <array>
#include <cstdlib>
#include <string_view>

namespace pellmar::explore {

namespace {

using pellmar::common::EventKind;

// The event's words after its thread's name that begin each act, and where
// the object the act names ends (empty: it names none). The trace lines'
// words are the grammar's (common/trace_grammar.h).
struct ActWords {
    std::string_view opening;
    Act act;
    std::string_view object_end;
};

constexpr std::array<ActWords, 9> act_words{{
    {"takes ", Act::takes, "\n"},
    {"holds ", Act::holds, " again"},
    {"releases ", Act::releases, "\n"},
    {"waits on ", Act::waits, ", count"},
    {"signals ", Act::signals, ","},
    {"broadcasts on ", Act::signals, ","},
    {"woken ", Act::woken, ""},
    {"claims ", Act::claims, ""},
    {"finds no ", Act::finds_none, ""},
}};

std::optional<int32_t> count_in(std::string_view what)
{
    for (const std::string_view marker : {pellmar::common::count_opening, std::string_view(", count ")}) {
        if (const std::size_t at = what.find(marker); at != std::string_view::npos) {
            return static_cast<int32_t>(std::strtol(what.data() + at + marker.size(), nullptr, 10));
        }
    }
    return std::nullopt;
}

}  // namespace

// THE ONE PLACE THAT READS A SCHEDULE'S WORDS BACK. The schedule's record
// carries each event only as the scheduler's sentence ("producer 0 waits on
// not_full, count 1"); this takes it apart into the value the rest of the
// explorer works with. It stands in for the thread, act, object and count
// of each step as fields of the record, and goes when the record has them.
ScheduleEvent event_of(const std::string &words)
{
    ScheduleEvent event;
    const std::size_t role_end = words.find(' ');
    const std::size_t id_end = role_end == std::string::npos ? role_end : words.find(' ', role_end + 1);
    if (id_end == std::string::npos) {
        event.what = words;
        return event;
    }
    event.thread = words.substr(0, id_end);
    event.id = static_cast<int32_t>(std::strtol(words.c_str() + role_end + 1, nullptr, 10));
    event.what = words.substr(id_end + 1);
    const std::string_view what(event.what);
    event.count = count_in(what);
    for (const EventKind kind : pellmar::common::event_kinds) {
        const pellmar::common::LineWords &line = pellmar::common::line_words(kind);
        if (event.thread.starts_with(line.role) && what.starts_with(line.words)) {
            event.act = Act::trace_line;
            event.line = kind;
            return event;
        }
    }
    for (const ActWords &act : act_words) {
        if (what.starts_with(act.opening)) {
            event.act = act.act;
            if (!act.object_end.empty()) {
                const std::string_view rest = what.substr(act.opening.size());
                event.object = std::string(rest.substr(0, rest.find(act.object_end)));
            }
            break;
        }
    }
    return event;
}

std::string trace_line_of(const ScheduleEvent &event, int64_t time)
{
    char line[pellmar::common::trace_line_capacity];
    const std::size_t length =
        pellmar::common::format_trace_line(line, *event.line, time, event.id, event.count.value_or(0));
    return {line, length};
}

}  // namespace pellmar::explore
