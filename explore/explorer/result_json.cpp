// SPDX-License-Identifier: MIT
#include "explore/explorer/result_json.h"

#include "common/trace_grammar.h"
#include "explore/engine/finding.h"
#include "explore/explorer/configurations.h"
#include "explore/explorer/schedule_events.h"

#include <array>
#include <string_view>

namespace pellmar::explore {

namespace {

// The act's code in the record; a trace line's is its kind's words
// ("adding item").
std::string act_code(const ScheduleEvent &event)
{
    constexpr std::array<std::string_view, 10> codes{"takes",  "holds",  "releases",   "waits", "signals",
                                                     "woken",  "claims", "finds-none", "",      "other"};
    if (event.act == Act::trace_line) {
        return std::string(pellmar::common::line_words(*event.line).words);
    }
    return std::string(codes[static_cast<std::size_t>(event.act)]);
}

Json text_or_null(const std::string &text)
{
    return text.empty() ? Json() : Json(text);
}

}  // namespace

Json step_json(const std::string &event_words)
{
    const ScheduleEvent event = event_of(event_words);
    Json step = Json::object();
    step.set("thread", text_or_null(event.thread));
    step.set("act", act_code(event));
    step.set("object", text_or_null(event.object));
    step.set("count", event.count ? Json(*event.count) : Json());
    step.set("words", event_words);
    return step;
}

Json finding_json(const engine::ScheduleRun &run)
{
    Json finding = Json::object();
    finding.set("kind", engine::word_of(run.kind));
    finding.set("words", std::string(engine::headline_of(run.kind)) + run.words);
    Json &steps = finding.set("steps", Json::array());
    for (const std::string &event : run.events) {
        steps.push(step_json(event));
    }
    return finding;
}

Json configuration_json(const engine::Configuration &configuration, const SearchReport &report,
                        const std::string &search)
{
    Json line = Json::object();
    line.set("name", describe(configuration));
    line.set("producers", configuration.producers);
    line.set("consumers", configuration.consumers);
    line.set("capacity", configuration.capacity);
    line.set("items", configuration.items);
    if (report.out_of_time) {
        line.set("result", "out of time");
        return line;
    }
    line.set("schedules", report.schedules);
    line.set("states", report.states);
    line.set("seconds", report.seconds);
    line.set("search", search);
    line.set("result", report.failure ? "failed" : "passed");
    if (report.failure) {
        line.set("finding", finding_json(*report.failure));
    }
    return line;
}

}  // namespace pellmar::explore
