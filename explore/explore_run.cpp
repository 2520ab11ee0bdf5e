// SPDX-License-Identifier: MIT
#include "explore/explore_run.h"

#include "explore/schedule_pictures.h"
#include "schedules/exploration_plan.h"
#include "schedules/monitor_globals.h"
#include "schedules/schedule_search.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string_view>

namespace explore {

namespace {

using schedules::Bounds;
using schedules::Configuration;
using schedules::ScheduleRun;
using schedules::SearchResult;

std::string counted(int32_t number, const char *one, const char *many)
{
    return std::to_string(number) + " " + (number == 1 ? one : many);
}

std::string describe(const Bounds &bounds)
{
    return bounds.max_preemptions < 0
               ? std::string("complete")
               : "bounded: at most " + counted(bounds.max_preemptions, "preemption", "preemptions");
}

// The search gives up on a schedule past its step limit with these words.
constexpr std::string_view endless_words = "a schedule ran past";
constexpr std::size_t endless_tail = 20;

bool ends_with(std::string_view text, std::string_view tail)
{
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

void print_schedule(const ScheduleRun &run, std::FILE *out)
{
    const std::size_t steps = run.events.size();
    if (steps == 0) {
        std::fprintf(out, "at the start, before any step\n");
        return;
    }
    std::fprintf(out, "shortest schedule, %s:\n", counted(static_cast<int32_t>(steps), "step", "steps").c_str());
    for (std::size_t index = 0; index < steps; ++index) {
        std::fprintf(out, "%5zu. %s%s\n", index + 1, run.events[index].c_str(),
                     index + 1 == steps ? "   <- breaks the rule" : "");
    }
}

void print_endless(const ScheduleRun &run, std::FILE *out)
{
    std::fprintf(out, "does not end: %s without finishing (a busy wait or a livelock)\n", run.failure.c_str());
    const std::size_t from = run.events.size() > endless_tail ? run.events.size() - endless_tail : 0;
    std::fprintf(out, "its last %zu steps:\n", run.events.size() - from);
    for (std::size_t index = from; index < run.events.size(); ++index) {
        std::fprintf(out, "%7zu. %s\n", index + 1, run.events[index].c_str());
    }
}

// The trace and the picture of the failing schedule, where asked for.
// The exit status: 1, or 2 when a file cannot be written.
int write_pictures(const ScheduleRun &failure, const Configuration &configuration, const ExploreOptions &options,
                   std::FILE *out, std::FILE *err)
{
    int status = 1;
    auto written = [&](const std::string &why) {
        if (!why.empty()) {
            std::fprintf(err, "pellmar-explore: %s\n", why.c_str());
            status = 2;
        }
        return why.empty();
    };
    if (!options.trace_path.empty()) {
        const TraceText trace = trace_of(failure);
        if (written(write_file(options.trace_path, trace.text))) {
            std::fprintf(out, "trace: %s, %zu lines, each at the number of its step\n", options.trace_path.c_str(),
                         trace.lines);
            if (trace.shows_fault) {
                std::fprintf(out, "trace: its last line breaks the trace's rules: pellmar-trace check %d %d %d %d 1 1 "
                                  "rejects it there\n",
                             configuration.capacity, configuration.producers, configuration.consumers,
                             configuration.items);
            } else {
                std::fprintf(out, "trace: the four line formats cannot show %s\n", trace.unseen.c_str());
            }
        }
    }
    if (!options.plot_path.empty() && written(write_file(options.plot_path, picture_of(failure, configuration)))) {
        std::fprintf(out, "picture: %s\n", options.plot_path.c_str());
    }
    return status;
}

int report_failure(const ScheduleRun &failure, std::FILE *out, std::FILE *err)
{
    if (ends_with(failure.failure, schedules::uncontrolled_call_words)) {
        std::fflush(out);
        std::fprintf(err,
                     "pellmar-explore: %s\n"
                     "pellmar-explore: expected a monitor that blocks only in pthread_mutex_lock and "
                     "pthread_cond_wait (std::mutex is fine; std::condition_variable is not)\n",
                     failure.failure.c_str());
        return 2;
    }
    if (failure.failure.compare(0, endless_words.size(), endless_words) == 0) {
        print_endless(failure, out);
        return 1;
    }
    std::fprintf(out, "failed: %s\n", failure.failure.c_str());
    print_schedule(failure, out);
    return 1;
}

// The monitor's data, as pellmar-explore found it in the monitor's
// objects: true when the search may remember states, since every byte the
// monitor keeps is then in the state; else `why` says what is not.
bool load_monitor_data(schedules::MonitorGlobals &globals, std::string &why)
{
    const char *path = std::getenv(monitor_data_variable);  // NOLINT(concurrency-mt-unsafe): one thread
    std::ifstream file(path == nullptr ? "" : path);
    std::string first;
    if (!std::getline(file, first)) {
        why = "pellmar-explore did not say where the monitor keeps its state";
        return false;
    }
    constexpr std::string_view stateless = "stateless ";
    if (first.compare(0, stateless.size(), stateless) == 0) {
        why = first.substr(stateless.size());
        return false;
    }
    std::vector<std::string> symbols;
    for (std::string name; std::getline(file, name);) {
        symbols.push_back(name);
    }
    return schedules::find_monitor_data(globals, symbols, why);
}

}  // namespace

std::vector<Configuration> configurations_in(const ExploreRange &range)
{
    std::vector<Configuration> found;
    for (int32_t capacity = 1; capacity <= range.largest_capacity; ++capacity) {
        const int32_t items = range.largest_items > 0 ? range.largest_items : capacity + 2;
        for (int32_t item = 1; item <= items; ++item) {
            for (int32_t producers = 1; producers <= range.largest_producers; ++producers) {
                for (int32_t consumers = 1; consumers <= range.largest_consumers; ++consumers) {
                    found.push_back({producers, consumers, capacity, item});
                }
            }
        }
    }
    std::stable_sort(found.begin(), found.end(), [](const Configuration &left, const Configuration &right) {
        const int32_t left_threads = left.producers + left.consumers;
        const int32_t right_threads = right.producers + right.consumers;
        return left.items != right.items ? left.items < right.items : left_threads < right_threads;
    });
    return found;
}

std::string describe(const Configuration &configuration)
{
    return counted(configuration.producers, "producer", "producers") + ", " +
           counted(configuration.consumers, "consumer", "consumers") + ", capacity " +
           std::to_string(configuration.capacity) + ", " + counted(configuration.items, "item", "items");
}

int explore_and_report(const ExploreOptions &options, std::FILE *out, std::FILE *err)
{
    schedules::MonitorGlobals globals = schedules::find_monitor_globals();
    std::string why;
    // A state is where every thread stands, the counts, the locks and the
    // monitor's own data; with that known, a schedule stops at a state seen
    // before. A monitor whose state is not all in its data is searched
    // without remembering states: every schedule is run whole.
    schedules::SearchOptions search;
    search.remember_states = load_monitor_data(globals, why);
    if (!search.remember_states) {
        std::fprintf(out, "every schedule is run to its end: %s\n", why.c_str());
    }
    std::fprintf(out, "every schedule below has at most %s\n",
                 counted(schedules::spurious_wake_ups, "wake-up without a signal", "wake-ups without a signal")
                     .c_str());
    bool every_one_complete = true;
    for (const Configuration &configuration : configurations_in(options.range)) {
        const Bounds bounds = schedules::bounds_for(configuration);
        const SearchResult result = schedules::search_schedules(
            configuration, bounds, schedules::SearchGoal::shortest_failure, globals, search);
        std::fprintf(out, "%s: %s, %s\n", describe(configuration).c_str(),
                     counted(static_cast<int32_t>(result.schedules), "schedule", "schedules").c_str(),
                     result.failure ? "failed" : describe(bounds).c_str());
        std::fflush(out);
        if (result.failure) {
            const int status = report_failure(*result.failure, out, err);
            return status == 1 ? write_pictures(*result.failure, configuration, options, out, err) : status;
        }
        every_one_complete = every_one_complete && bounds.max_preemptions < 0;
    }
    std::fprintf(out, "%s\n",
                 every_one_complete ? "proved for every schedule of these configurations"
                                    : "no failure in the schedules explored");
    return 0;
}

}  // namespace explore
