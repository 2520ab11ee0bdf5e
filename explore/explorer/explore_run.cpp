// SPDX-License-Identifier: MIT
#include "explore/explorer/explore_run.h"

#include "explore/common/complaint.h"
#include "explore/common/record_lines.h"
#include "explore/common/refused_calls.h"
#include "explore/engine/monitor_globals.h"
#include "explore/engine/refused_calls.h"
#include "explore/engine/schedule_search.h"
#include "explore/explorer/configuration_search.h"
#include "explore/explorer/configurations.h"
#include "explore/explorer/failure_report.h"
#include "explore/explorer/random_schedules.h"
#include "explore/explorer/replay_output.h"
#include "explore/explorer/source_places.h"
#include "trace/text_format.h"

#include <cstdlib>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace pellmar::explore {

namespace {

using engine::Bounds;
using engine::Configuration;
using engine::ScheduleRun;

using pellmar::trace::counted;

bool complete(const Bounds &bounds)
{
    return bounds.max_preemptions < 0 && bounds.max_spurious < 0;
}

std::string describe(const Bounds &bounds)
{
    if (complete(bounds)) {
        return "complete";
    }
    std::string words = "bounded:";
    if (bounds.max_preemptions >= 0) {
        words.append(" at most ").append(counted(bounds.max_preemptions, "preemption", "preemptions"));
        words.append(bounds.max_spurious >= 0 ? "," : "");
    }
    if (bounds.max_spurious >= 0) {
        words.append(" at most ")
            .append(counted(bounds.max_spurious, "wake-up without a signal", "wake-ups without a signal"));
    }
    return words;
}

// Every schedule, with wake-ups without a signal anywhere, where states are
// remembered. A search that runs every schedule whole cannot go on for
// ever: from two items on it gets CHESS's bound of two preemptions (most
// concurrency faults need no more), and one wake-up without a signal, what
// an `if` for a `while` needs to fail.
Bounds bounds_of(const Configuration &configuration, bool remember_states)
{
    if (remember_states) {
        return Bounds{-1, -1};
    }
    return Bounds{configuration.items == 1 ? -1 : 2, 1};
}

// What pellmar-explore found in the monitor's objects: whether the search
// may remember states (every byte the monitor keeps is then in the state;
// else `why` says what is not), and the files whose loads and stores are
// not seen, which came as object code. The front end's record of them
// (monitor_build.cpp): "data" or "stateless WHY", a "symbol NAME" for each
// of the monitor's data, and an "unseen FILE" for each object file.
struct MonitorData {
    bool known = false;
    std::string unseen;
};

MonitorData load_monitor_data(engine::MonitorGlobals &globals, std::string &why)
{
    MonitorData data;
    const char *path = std::getenv(monitor_data_variable);  // NOLINT(concurrency-mt-unsafe): one thread
    const std::vector<RecordLine> lines = record_lines(path == nullptr ? std::string() : file_text(path));
    if (lines.empty()) {
        why = "pellmar-explore did not say where the monitor keeps its state";
        return data;
    }
    std::vector<std::string> symbols;
    for (const RecordLine &line : lines) {
        if (line.word == "unseen") {
            data.unseen += (data.unseen.empty() ? "" : ", ") + line.rest;
        } else if (line.word == "symbol") {
            symbols.push_back(line.rest);
        }
    }
    if (lines.front().word == "stateless") {
        why = lines.front().rest;
        return data;
    }
    engine::find_monitor_data(globals, symbols);
    data.known = true;
    return data;
}

}  // namespace

int explore_and_report(const ExploreOptions &options, std::FILE *out, std::FILE *err)
{
    engine::MonitorGlobals globals = engine::find_monitor_globals();
    name_monitor_files(options.monitor_files, options.program_path);
    std::string why;
    // A state is where every thread stands, the counts, the locks, the
    // monitor's own data and its frames on each worker's stack; with that
    // known, a schedule stops at a state seen before. A monitor whose state
    // is not all there is searched without remembering states: every
    // schedule is run whole.
    engine::SearchOptions search;
    const MonitorData data = load_monitor_data(globals, why);
    search.remember_states = data.known;
    search.discipline = options.discipline;
    if (options.random_schedules > 0) {
        return explore_randomly(options, globals, out, err);  // runs every schedule whole anyway
    }
    if (!search.remember_states) {
        std::fprintf(out, "every schedule is run to its end: %s\n", why.c_str());
    }
    const std::vector<Configuration> configurations = configurations_in(options.range);
    std::vector<Bounds> bounds;
    bounds.reserve(configurations.size());
    for (const Configuration &configuration : configurations) {
        bounds.push_back(bounds_of(configuration, search.remember_states));
    }
    bool every_one_complete = true;
    int status = 0;
    std::map<engine::FindingKind, std::pair<Configuration, ScheduleRun>> departures;
    search_configurations(
        configurations, bounds, globals, search, [&](std::size_t index, const SearchReport &outcome) {
            std::fprintf(out, "%s: %s, %s, %.1f s, %s\n", describe(configurations[index]).c_str(),
                         counted(static_cast<int32_t>(outcome.schedules), "schedule", "schedules").c_str(),
                         counted(static_cast<int32_t>(outcome.states), "state", "states").c_str(),
                         outcome.seconds, outcome.failure ? "failed" : describe(bounds[index]).c_str());
            std::fflush(out);
            for (const auto &[kind, run] : outcome.departures) {
                departures.try_emplace(kind, configurations[index], run);
            }
            if (outcome.failure) {
                status = report_failure(*outcome.failure, configurations[index], options, "shortest schedule", out,
                                        err);
                status = status == 1
                             ? write_pictures(*outcome.failure, configurations[index], options, out, err)
                             : status;
                return false;
            }
            every_one_complete = every_one_complete && complete(bounds[index]);
            return true;
        });
    if (status != 0) {
        return status;
    }
    if (!engine::refused_call_numbers().empty()) {
        return 0;  // no pass to claim: judge_refused_calls has the verdict
    }
    if (const int replayed =
            replay_without_failure(options, configurations.back(), globals, out, err)) {
        return replayed;
    }
    if (!every_one_complete) {
        std::fprintf(out, "no failure in the schedules explored\n");
    } else if (!data.unseen.empty()) {
        std::fprintf(
            out,
            "no failure in any schedule of these configurations, but no proof: %s came as object code, "
            "so its data races were not looked for, and what it keeps in registers is not in the "
            "state\n",
            data.unseen.c_str());
    } else {
        std::fprintf(out, "proved for every schedule of these configurations\n");
    }
    report_departures(departures, out);
    return 0;
}

int judge_refused_calls(int status, std::FILE *err)
{
    std::vector<std::string> names;
    for (const long number : engine::refused_call_numbers()) {
        const char *name = refused_call_name(number);
        names.emplace_back(name == nullptr ? "call " + std::to_string(number) : name);
    }
    if (names.empty()) {
        return status;
    }
    std::string words = "the monitor's code called ";
    for (std::size_t index = 0; index < names.size(); ++index) {
        words.append(index == 0 ? "" : index + 1 == names.size() ? " and " : ", ").append(names[index]);
    }
    complain(words +
                 ", which the sandbox refuses: a monitor opens no file outside its build, starts no "
                 "process or program, opens no socket and signals no other process",
             err);
    return status == 0 ? 2 : status;
}

}  // namespace pellmar::explore
