// SPDX-License-Identifier: MIT
#include "explore/explorer/explore_run.h"

#include "explore/common/complaint.h"
#include "explore/common/json.h"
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
#include "explore/explorer/result_json.h"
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
// of the monitor's data, an "unseen FILE" for each object file, and
// "tries" when the monitor tries locks.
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
        } else if (line.word == "tries") {
            globals.tries_locks = true;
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

// What the run came to, as the text's last lines and the JSON record say it.
struct Exploration {
    Json configurations = Json::array();
    Json finding;              // the first failing configuration's, null until one fails
    Json failing;              // its index, null until then
    std::size_t complete = 0;  // searched to its end, failed or not
    std::size_t passed = 0;
    bool out_of_time = false;
    bool every_one_complete = true;
    int status = 0;
    std::map<engine::FindingKind, std::pair<Configuration, ScheduleRun>> departures;
};

// How a configuration's search ended, in its line: a call the explorer
// does not control or its own error is no failure of the monitor's.
std::string ending_of(const SearchReport &outcome, const Bounds &bounds)
{
    if (!outcome.failure) {
        return describe(bounds);
    }
    switch (outcome.failure->kind) {
        case engine::FindingKind::uncontrolled_call:
            return "refused";
        case engine::FindingKind::explorer_error:
            return "the explorer's error";
        default:
            return "failed";
    }
}

void print_configuration(const Configuration &configuration, const SearchReport &outcome,
                         const Bounds &bounds, std::FILE *out)
{
    if (outcome.out_of_time) {
        std::fprintf(out, "%s: out of time\n", pellmar::explore::describe(configuration).c_str());
        return;
    }
    std::fprintf(out, "%s: %s, %s, %.1f s, %s\n", pellmar::explore::describe(configuration).c_str(),
                 counted(static_cast<int32_t>(outcome.schedules), "schedule", "schedules").c_str(),
                 counted(static_cast<int32_t>(outcome.states), "state", "states").c_str(), outcome.seconds,
                 ending_of(outcome, bounds).c_str());
}

// One configuration's report taken in: printed, kept for the record, its
// failure reported in full when it is the first. Whether to go on.
bool take_report(Exploration &run, const Configuration &configuration, const SearchReport &outcome,
                 const Bounds &bounds, const ExploreOptions &options, std::FILE *out, std::FILE *err)
{
    print_configuration(configuration, outcome, bounds, out);
    std::fflush(out);
    run.configurations.push(
        configuration_json(configuration, outcome, describe(bounds), options.gallery_path));
    if (outcome.out_of_time) {
        run.out_of_time = true;
        return true;
    }
    ++run.complete;
    for (const auto &[kind, departure] : outcome.departures) {
        run.departures.try_emplace(kind, configuration, departure);
    }
    if (!outcome.failure) {
        ++run.passed;
        run.every_one_complete = run.every_one_complete && complete(bounds);
        return true;
    }
    if (run.finding.is_null()) {
        run.finding = finding_json(*outcome.failure, configuration, options.gallery_path);
        run.failing = Json(static_cast<int64_t>(run.configurations.items().size() - 1));
        run.status = report_failure(*outcome.failure, configuration, options, "shortest schedule", out, err);
        run.status =
            run.status == 1 ? write_pictures(*outcome.failure, configuration, options, out, err) : run.status;
    } else {
        std::fprintf(out, "    %s%s\n", engine::headline_of(outcome.failure->kind).data(),
                     outcome.failure->words.c_str());
    }
    return options.all;
}

// The verdict's word in the record, from the exit status and the finding.
std::string verdict_of(const Exploration &run, bool proved)
{
    const std::string kind = run.finding["kind"].string_or("");
    if (kind == engine::word_of(engine::FindingKind::uncontrolled_call) ||
        kind == engine::word_of(engine::FindingKind::unexplored_order)) {
        return "refused";
    }
    if (kind == engine::word_of(engine::FindingKind::explorer_error)) {
        return "error";
    }
    if (run.status == 1 || run.status == 2) {
        return run.finding.is_null() ? "error"
                                     : "failed";  // 2: a failure whose trace or picture was not written
    }
    if (run.status == out_of_time_status) {
        return "out of time";
    }
    return proved ? "proved" : "no proof";
}

// The explorer's part of the record, where the front end asked for it.
void write_results(const ExploreOptions &options, const Exploration &run, std::size_t total, bool proved,
                   const std::string &words, const std::string &states, std::FILE *err)
{
    if (options.results_path.empty()) {
        return;
    }
    Json part = Json::object();
    part.set("verdict", verdict_of(run, proved));
    part.set("exit_status", run.status);
    part.set("words", words);
    part.set("states", states);
    part.set("configurations_total", static_cast<uint64_t>(total));
    part.set("configurations_complete", static_cast<uint64_t>(run.complete));
    part.set("configurations_passed", static_cast<uint64_t>(run.passed));
    part.set("configurations", run.configurations);
    part.set("failing_configuration", run.failing);
    part.set("finding", run.finding);
    Json &departures = part.set("departures", Json::array());
    for (const auto &[kind, where] : run.departures) {
        Json departure = finding_json(where.second, where.first, options.gallery_path);
        departure.set("configuration", pellmar::explore::describe(where.first));
        departures.push(std::move(departure));
    }
    if (const std::string why = write_record(options.results_path, part.dump() + "\n"); !why.empty()) {
        complain(why, err);
    }
}

// The run's last line: its verdict in words.
std::string closing_words(const Exploration &run, const ExploreOptions &options, std::size_t total,
                          const MonitorData &data, bool &proved)
{
    proved = false;
    if (run.status == out_of_time_status) {
        return "not decided within " + std::to_string(options.time_limit_s) +
               " s: " + std::to_string(run.complete) + " of " + std::to_string(total) +
               " configurations complete";
    }
    if (!run.every_one_complete) {
        return "no failure in the schedules explored";
    }
    if (!data.unseen.empty()) {
        return "no failure in any schedule of these configurations, but no proof: " + data.unseen +
               " came as object code, so its data races were not looked for, and what it keeps in registers "
               "is "
               "not in the state";
    }
    proved = true;
    return "proved for every schedule of " + describe_range(options.range, total);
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
    search.hang_bound_s = static_cast<unsigned>(options.hang_bound_s);
    search.side_by_side = options.parallel;
    engine::set_hang_bound(search.hang_bound_s);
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
    Exploration run;
    search_configurations(
        configurations, bounds, globals, search, options.time_limit_s > 0 ? options.deadline_ms : 0,
        [&](std::size_t index, const SearchReport &outcome) {
            return take_report(run, configurations[index], outcome, bounds[index], options, out, err);
        });
    const std::string states = search.remember_states ? "remembered" : "every schedule run whole: " + why;
    const std::string failed_words = run.finding["words"].string_or("");
    if (options.all && run.status != 0) {
        std::fprintf(out, "%zu of %zu configurations passed\n", run.passed, configurations.size());
    }
    if (run.status != 0) {
        write_results(options, run, configurations.size(), false, failed_words, states, err);
        return run.status;
    }
    if (!engine::refused_call_numbers().empty()) {
        return 0;  // no pass to claim: judge_refused_calls has the verdict
    }
    if (const int replayed =
            run.out_of_time ? 0 : replay_without_failure(options, configurations.back(), globals, out, err)) {
        return replayed;
    }
    run.status = run.out_of_time ? out_of_time_status : 0;
    bool proved = false;
    const std::string words = closing_words(run, options, configurations.size(), data, proved);
    std::fprintf(out, "%s\n", words.c_str());
    report_departures(run.departures, out);
    write_results(options, run, configurations.size(), proved, words, states, err);
    return run.status;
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
