// SPDX-License-Identifier: MIT
#include "explore/explorer/result_json.h"

#include "explore/engine/finding.h"
#include "explore/explorer/configurations.h"
#include "explore/explorer/schedule_events.h"

#include <optional>

namespace pellmar::explore {

namespace {

Json text_or_null(const std::string &text)
{
    return text.empty() ? Json() : Json(text);
}

Json place_json(const std::optional<engine::SourcePlace> &place)
{
    if (!place) {
        return {};
    }
    Json json = Json::object();
    json.set("file", text_or_null(place->file));
    json.set("line", place->line == 0 ? Json() : Json(static_cast<int64_t>(place->line)));
    json.set("function", text_or_null(place->function));
    return json;
}

}  // namespace

Json step_json(const engine::Event &event)
{
    Json step = Json::object();
    step.set("thread", engine::name_of(event.thread));
    step.set("act", engine::word_of(event.act));
    step.set("object", text_or_null(event.object));
    step.set("count", event.count ? Json(*event.count) : Json());
    Json &woken = step.set("woken", Json::array());
    for (const engine::EventThread &thread : event.woken) {
        woken.push(engine::name_of(thread));
    }
    step.set("in_claim", event.in_claim);
    step.set("place", place_json(event.place));
    step.set("words", words_of(event));
    return step;
}

Json finding_json(const engine::ScheduleRun &run)
{
    Json finding = Json::object();
    finding.set("kind", engine::word_of(run.kind));
    finding.set("words", std::string(engine::headline_of(run.kind)) + run.words);
    Json &steps = finding.set("steps", Json::array());
    for (const engine::Event &event : run.events) {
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
