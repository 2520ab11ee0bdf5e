// SPDX-License-Identifier: MIT
#include "explore/explorer/schedule_events.h"

#include "common/trace_format.h"

namespace pellmar::explore {

using engine::Act;
using pellmar::common::EventKind;

namespace {

// The empty case comes first because it serves signals and broadcasts alike, and because front()
// below needs at least one woken thread.
std::string woken_words(const engine::Event &event)
{
    if (event.woken.empty()) {
        return ", nobody waiting";
    }
    if (event.act == Act::broadcasts) {
        return ", which wakes every waiter";
    }
    // Names the first woken thread only, as in "signals not_empty, which wakes consumer 1".
    return ", which wakes " + engine::name_of(event.woken.front());
}

// Tests whether there is a count, not its value: a count of 0 gives ", count 0", and a missing one
// gives nothing.
std::string count_words(const engine::Event &event)
{
    return event.count ? ", count " + std::to_string(*event.count) : std::string();
}

// Any role but producer gets the words of a get.
std::string request_of(const engine::Event &event)
{
    return event.thread.role == engine::ThreadRole::producer ? "put request" : "get request";
}

}  // namespace

// Decides which events are trace lines. The sentences, the trace and the colours of the picture
// all ask here, so a case added or removed changes all three.
std::optional<EventKind> trace_kind_of(Act act)
{
    switch (act) {
        case Act::produced:
            return EventKind::produced;
        case Act::adding:
            return EventKind::adding;
        case Act::removing:
            return EventKind::removing;
        case Act::consumed:
            return EventKind::consumed;
        default:
            return std::nullopt;
    }
}

std::string what_of(const engine::Event &event)
{
    // The four trace acts take their words from the trace format's own table, so the sentence and
    // the trace line cannot drift apart. They return here, which is why the switch below has no
    // cases for them.
    if (const std::optional<EventKind> kind = trace_kind_of(event.act)) {
        const pellmar::common::LineWords &line = pellmar::common::line_words(*kind);
        std::string words(line.words);
        if (line.has_count) {
            // A missing count is written as 0, as trace_line_of does too.
            words += std::string(pellmar::common::count_opening) + std::to_string(event.count.value_or(0));
        }
        return words;
    }
    switch (event.act) {
        case Act::takes:
            return "takes " + event.object;
        case Act::finds_held:
            return "tries " + event.object + ", which another thread holds";
        case Act::holds_again:
            return "holds " + event.object + " again" + count_words(event);
        case Act::releases:
            return "releases " + event.object;
        case Act::waits:
            return "waits on " + event.object + count_words(event);
        case Act::signals:
            return "signals " + event.object + woken_words(event);
        case Act::broadcasts:
            return "broadcasts on " + event.object + woken_words(event);
        case Act::woken_by_signal:
            return "woken by the signal";
        case Act::woken_by_broadcast:
            return "woken by the broadcast";
        case Act::woken_spurious:
            return "woken without a signal, which POSIX allows";
        case Act::atomic:
            return "makes an atomic operation on " + event.object;
        case Act::claims:
            return "claims a " + request_of(event);
        case Act::finds_none:
            return "finds no " + request_of(event) + " left";
        case Act::reads:
            return "reads " + event.object;
        case Act::writes:
            return "writes " + event.object;
        case Act::calls_end_synch:
            return "calls end_synch, every worker having finished";
        // An act without a case has no words, and its sentence would be just the thread's name and
        // a space, so a new act needs a case above.
        default:
            return {};
    }
}

std::string words_of(const engine::Event &event)
{
    // This step is told as main's, whatever thread the event carries.
    if (event.act == Act::calls_end_synch) {
        return "main " + what_of(event);
    }
    return engine::name_of(event.thread) + " " + what_of(event);
}

std::string words_of(const engine::SourcePlace &place)
{
    std::string words;
    // The line number is written only after a file name. The space before the bracket depends on
    // that part being there, and a place with neither file nor function gives "".
    if (!place.file.empty()) {
        words = place.file + ":" + std::to_string(place.line);
    }
    if (!place.function.empty()) {
        words += (words.empty() ? "(" : " (") + place.function + ")";
    }
    return words;
}

std::string trace_line_of(const engine::Event &event, int64_t time)
{
    const std::optional<EventKind> kind = trace_kind_of(event.act);
    if (!kind) {
        return {};
    }
    char line[pellmar::common::trace_line_capacity];
    const std::size_t length =
        pellmar::common::format_trace_line(line, *kind, time, event.thread.id, event.count.value_or(0));
    // Built from the length that the formatter returns, so the string does not depend on a
    // terminating zero in the buffer.
    return {line, length};
}

}  // namespace pellmar::explore
