// SPDX-License-Identifier: MIT
#include "explore/explorer/result_json.h"

#include "explore/engine/finding.h"
#include "explore/explorer/configurations.h"
#include "explore/explorer/failure_cause.h"
#include "explore/explorer/schedule_events.h"

#include <optional>

namespace pellmar::explore {

namespace {

// Empty text means that there is none, and the record says so with null, so a reader has one test
// for a missing value.
Json text_or_null(const std::string &text)
{
    return text.empty() ? Json() : Json(text);
}

// The whole place is null when the step has none. Otherwise each field is null by itself: a place
// known only by its function has a null file and line.
Json place_json(const std::optional<engine::SourcePlace> &place)
{
    if (!place) {
        return {};
    }
    Json json = Json::object();
    json.set("file", text_or_null(place->file));
    // Source lines count from 1, so 0 stands for no line.
    json.set("line", place->line == 0 ? Json() : Json(static_cast<int64_t>(place->line)));
    json.set("function", text_or_null(place->function));
    return json;
}

// Steps numbered from 1, as the printed schedule numbers them.
Json step_numbers(const std::vector<std::size_t> &steps)
{
    Json numbers = Json::array();
    for (const std::size_t step : steps) {
        numbers.push(static_cast<uint64_t>(step + 1));
    }
    return numbers;
}

// The facts, the cause steps, the symptom step and the mistake are set whatever the cause holds,
// as empty arrays or null where there is nothing, so a reader need not test whether a key is
// there.
Json cause_json(const FailureCause &cause, const std::string &gallery)
{
    Json json = Json::object();
    // Filled before the next set on `json`, so nothing depends on the reference staying good once
    // another member is added.
    Json &facts = json.set("facts", Json::array());
    for (const CauseFact &fact : cause.facts) {
        Json one = Json::object();
        one.set("words", fact.words);
        one.set("steps", step_numbers(fact.steps));
        facts.push(std::move(one));
    }
    json.set("cause_steps", step_numbers(cause.cause_steps));
    // The optional is tested, not its value: index 0 is a real step and is written as 1.
    json.set("symptom_step", cause.symptom_step ? Json(static_cast<uint64_t>(*cause.symptom_step + 1)) : Json());
    if (cause.mistake) {
        const GalleryEntry &entry = gallery_entry(*cause.mistake);
        Json mistake = Json::object();
        mistake.set("title", std::string(entry.title));
        mistake.set("anchor", std::string(entry.anchor));
        mistake.set("gallery", text_or_null(gallery));
        json.set("mistake", std::move(mistake));
    } else {
        json.set("mistake", Json());
    }
    return json;
}

}  // namespace

Json step_json(const engine::Event &event)
{
    Json step = Json::object();
    step.set("thread", engine::name_of(event.thread));
    step.set("act", engine::word_of(event.act));
    step.set("object", text_or_null(event.object));
    // Null says that the event carries no count; a count of 0 is written as 0.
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

Json finding_json(const engine::ScheduleRun &run, const engine::Configuration &configuration,
                  const std::string &gallery)
{
    Json finding = Json::object();
    finding.set("kind", engine::word_of(run.kind));
    // The two are joined with nothing between them, so any space or punctuation has to be part of
    // one of them.
    finding.set("words", std::string(engine::headline_of(run.kind)) + run.words);
    Json &steps = finding.set("steps", Json::array());
    for (const engine::Event &event : run.events) {
        steps.push(step_json(event));
    }
    // The cause's step numbers point into the steps array above, which has one entry for each
    // event: step 7 is the entry at index 6. Leaving an event out of that array would shift them.
    finding.set("cause", cause_json(cause_of(run, configuration), gallery));
    return finding;
}

Json configuration_json(const engine::Configuration &configuration, const SearchReport &report,
                        const std::string &search, const std::string &gallery)
{
    Json line = Json::object();
    line.set("name", describe(configuration));
    line.set("producers", configuration.producers);
    line.set("consumers", configuration.consumers);
    line.set("capacity", configuration.capacity);
    line.set("items", configuration.items);
    // Tested first, so a search that ran out of time gives only the configuration's numbers and
    // this result, with no sizes, seconds or finding. Readers have to look at the result before
    // they ask for the rest.
    if (report.out_of_time) {
        line.set("result", "out of time");
        return line;
    }
    line.set("schedules", report.schedules);
    line.set("states", report.states);
    line.set("seconds", report.seconds);
    line.set("search", search);
    line.set("result", report.failure ? "failed" : "passed");
    // The finding is there only beside the result "failed"; a configuration that passed has no
    // such key.
    if (report.failure) {
        line.set("finding", finding_json(*report.failure, configuration, gallery));
    }
    return line;
}

}  // namespace pellmar::explore
