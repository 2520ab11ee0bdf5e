// SPDX-License-Identifier: MIT
#include "explore/explore_run.h"

#include "common/processors.h"
#include "explore/engine/monitor_globals.h"
#include "explore/engine/schedule_search.h"
#include "explore/schedule_pictures.h"
#include "common/escaped_text.h"
#include "explore/replay_output.h"
#include "trace/text_format.h"

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <string_view>

namespace explore {

namespace {

using schedules::Bounds;
using schedules::Configuration;
using schedules::ScheduleRun;
using schedules::SearchResult;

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

constexpr std::size_t endless_tail = 20;

void print_schedule(const ScheduleRun &run, const char *which, const char *mark, std::FILE *out)
{
    const std::size_t steps = run.events.size();
    if (steps == 0) {
        std::fprintf(out, "at the start, before any step\n");
        return;
    }
    std::fprintf(out, "%s, %s:\n", which, counted(static_cast<int32_t>(steps), "step", "steps").c_str());
    for (std::size_t index = 0; index < steps; ++index) {
        std::fprintf(out, "%5zu. %s%s\n", index + 1, run.events[index].c_str(),
                     index + 1 == steps ? mark : "");
    }
}

void print_endless(const ScheduleRun &run, std::FILE *out)
{
    std::fprintf(out, "does not end: %s without finishing (a busy wait or a livelock)\n",
                 run.failure.c_str());
    const std::size_t from = run.events.size() > endless_tail ? run.events.size() - endless_tail : 0;
    std::fprintf(out, "its last %zu steps:\n", run.events.size() - from);
    for (std::size_t index = from; index < run.events.size(); ++index) {
        std::fprintf(out, "%7zu. %s\n", index + 1, run.events[index].c_str());
    }
}

// The trace and the picture of the failing schedule, where asked for.
// The exit status: 1, or 2 when a file cannot be written.
int write_pictures(const ScheduleRun &failure, const Configuration &configuration,
                   const ExploreOptions &options, std::FILE *out, std::FILE *err)
{
    int status = 1;
    using pellmar::common::escaped;
    auto written = [&](const std::string &why) {
        if (!why.empty()) {
            std::fprintf(err, "pellmar-explore: %s\n", escaped(why).c_str());
            status = 2;
        }
        return why.empty();
    };
    if (!options.trace_path.empty()) {
        const TraceText trace = trace_of(failure);
        if (written(write_file(options.trace_path, trace.text))) {
            std::fprintf(out, "trace: %s, %zu lines, each at the number of its step\n",
                         escaped(options.trace_path).c_str(), trace.lines);
            if (trace.shows_fault) {
                std::fprintf(
                    out,
                    "trace: its last line breaks the trace's rules: pellmar-trace check %d %d %d %d 1 1 "
                    "rejects it there\n",
                    configuration.capacity, configuration.producers, configuration.consumers,
                    configuration.items);
            } else {
                std::fprintf(out, "trace: the four line formats cannot show %s\n", trace.unseen.c_str());
            }
        }
    }
    if (!options.plot_path.empty() &&
        written(write_file(options.plot_path, picture_of(failure, configuration)))) {
        std::fprintf(out, "picture: %s\n", escaped(options.plot_path).c_str());
    }
    if (!options.replay_path.empty() && written(write_replay(options.replay_path, failure, configuration,
                                                             "failing: " + explore::describe(configuration)))) {
        std::fprintf(out, "replay: %s\n", options.replay_path.c_str());
    }
    return status;
}

int report_failure(const ScheduleRun &failure, const char *which, std::FILE *out, std::FILE *err)
{
    using schedules::FindingKind;
    if (failure.kind == FindingKind::uncontrolled_call) {
        std::fflush(out);
        std::fprintf(err,
                     "pellmar-explore: %s\n"
                     "pellmar-explore: expected a monitor that blocks only in pthread_mutex_lock, "
                     "pthread_cond_wait or the untimed waits of std::condition_variable\n",
                     failure.failure.c_str());
        return 2;
    }
    if (failure.kind == FindingKind::explorer_error) {
        std::fflush(out);
        std::fprintf(err, "pellmar-explore: could not explore the monitor: %s\n", failure.failure.c_str());
        return 2;
    }
    if (failure.kind == FindingKind::endless) {
        print_endless(failure, out);
        return 1;
    }
    std::fprintf(out, "failed: %s%s\n", schedules::headline_of(failure.kind).data(), failure.failure.c_str());
    print_schedule(failure, which, "   <- breaks the rule", out);
    return 1;
}

// Each departure from pellmar's discipline, with the first schedule where
// it happens; none of them is a fault.
void report_departures(const std::map<schedules::FindingKind, std::pair<Configuration, ScheduleRun>> &departures,
                       std::FILE *out)
{
    if (departures.empty()) {
        return;
    }
    std::fprintf(out, "works, but departs from pellmar's discipline (not a fault; --discipline makes it one):\n");
    for (const auto &[kind, found] : departures) {
        std::fprintf(out, "departs: %s\n", found.second.failure.c_str());
        const std::string which = "first in " + explore::describe(found.first);
        print_schedule(found.second, which.c_str(), "   <- departs here", out);
    }
}

// What pellmar-explore found in the monitor's objects: whether the search
// may remember states (every byte the monitor keeps is then in the state;
// else `why` says what is not), and the files whose loads and stores are
// not seen, which came as object code.
struct MonitorData {
    bool known = false;
    std::string unseen;
};

MonitorData load_monitor_data(schedules::MonitorGlobals &globals, std::string &why)
{
    MonitorData data;
    const char *path = std::getenv(monitor_data_variable);  // NOLINT(concurrency-mt-unsafe): one thread
    std::ifstream file(path == nullptr ? "" : path);
    std::string first;
    if (!std::getline(file, first)) {
        why = "pellmar-explore did not say where the monitor keeps its state";
        return data;
    }
    constexpr std::string_view stateless = "stateless ";
    constexpr std::string_view unseen = "unseen ";
    std::vector<std::string> symbols;
    for (std::string line; std::getline(file, line);) {
        if (line.compare(0, unseen.size(), unseen) == 0) {
            data.unseen += (data.unseen.empty() ? "" : ", ") + line.substr(unseen.size());
        } else {
            symbols.push_back(line);
        }
    }
    if (first.compare(0, stateless.size(), stateless) == 0) {
        why = first.substr(stateless.size());
        return data;
    }
    data.known = schedules::find_monitor_data(globals, symbols, why);
    return data;
}

// What one configuration's search came to, as its process reports it.
struct Outcome {
    uint64_t schedules = 0;
    uint64_t states = 0;
    double seconds = 0;
    std::optional<ScheduleRun> failure;
    std::map<schedules::FindingKind, ScheduleRun> departures;
    bool ended = false;  // its process reported in full
};

bool took_spurious_wake_up(const ScheduleRun &run)
{
    return std::any_of(run.steps.begin(), run.steps.end(), [](const schedules::StepRecord &step) {
        return ((step.spurious_mask >> step.chosen) & 1U) != 0;
    });
}

// The search's shortest failure, or one of the same kind without a wake-up
// without a signal where one exists: what POSIX allows is no schedule to
// show first.
SearchResult search_configuration(const Configuration &configuration, const Bounds &bounds,
                                  const schedules::MonitorGlobals &globals, const schedules::SearchOptions &search)
{
    SearchResult result = schedules::search_schedules(configuration, bounds,
                                                      schedules::SearchGoal::shortest_failure, globals, search);
    if (result.failure && took_spurious_wake_up(*result.failure) && bounds.max_spurious != 0) {
        Bounds without = bounds;
        without.max_spurious = 0;
        const SearchResult plain = schedules::search_schedules(
            configuration, without, schedules::SearchGoal::shortest_failure, globals, search);
        if (plain.failure && plain.failure->kind == result.failure->kind) {
            result.failure = plain.failure;
        }
    }
    return result;
}

void write_run(std::FILE *report, const char *heading, const char *event, const ScheduleRun &run)
{
    std::fprintf(report, "%s %s %s\n", heading, std::string(schedules::word_of(run.kind)).c_str(),
                 run.failure.c_str());
    for (const std::string &words : run.events) {
        std::fprintf(report, "%s %s\n", event, words.c_str());
    }
}

// The search of one configuration, in a process of its own: its report,
// one line each, "schedules N", "states N", "seconds S", then with a
// failure "failed KIND WORDS" and an "event WORDS" for each of its steps,
// and for each departure "departure KIND WORDS" and its "devent WORDS".
[[noreturn]] void search_in_child(const Configuration &configuration, const Bounds &bounds,
                                  const schedules::MonitorGlobals &globals,
                                  const schedules::SearchOptions &search, std::FILE *report)
{
    prctl(PR_SET_PDEATHSIG, SIGKILL);  // a run that is stopped takes its searches with it
    const SearchResult result = search_configuration(configuration, bounds, globals, search);
    std::fprintf(report, "schedules %llu\nstates %llu\nseconds %.3f\n",
                 static_cast<unsigned long long>(result.schedules), static_cast<unsigned long long>(result.states),
                 result.seconds);
    if (result.failure) {
        write_run(report, "failed", "event", *result.failure);
    }
    for (const auto &[kind, run] : result.departures) {
        write_run(report, "departure", "devent", run);
    }
    std::fprintf(report, "end\n");
    std::fflush(report);
    _exit(0);
}

// "KIND WORDS" as a run's finding.
ScheduleRun run_of(const std::string &rest)
{
    ScheduleRun run;
    run.outcome = schedules::Outcome::failed;
    const std::size_t space = rest.find(' ');
    run.kind = schedules::kind_of_word(rest.substr(0, space)).value_or(schedules::FindingKind::explorer_error);
    run.failure = space == std::string::npos ? std::string() : rest.substr(space + 1);
    return run;
}

Outcome read_outcome(std::FILE *report, int status)
{
    Outcome outcome;
    std::rewind(report);
    std::string line;
    ScheduleRun *departure = nullptr;
    for (int c = std::fgetc(report); c != EOF; c = std::fgetc(report)) {
        if (c != '\n') {
            line.push_back(static_cast<char>(c));
            continue;
        }
        const std::size_t space = line.find(' ');
        const std::string word = line.substr(0, space);
        const std::string rest = space == std::string::npos ? std::string() : line.substr(space + 1);
        if (word == "schedules") {
            outcome.schedules = std::strtoull(rest.c_str(), nullptr, 10);
        } else if (word == "states") {
            outcome.states = std::strtoull(rest.c_str(), nullptr, 10);
        } else if (word == "seconds") {
            outcome.seconds = std::strtod(rest.c_str(), nullptr);
        } else if (word == "failed") {
            outcome.failure = run_of(rest);
        } else if (word == "event" && outcome.failure) {
            outcome.failure->events.push_back(rest);
        } else if (word == "departure") {
            ScheduleRun run = run_of(rest);
            departure = &outcome.departures.emplace(run.kind, run).first->second;
        } else if (word == "devent" && departure != nullptr) {
            departure->events.push_back(rest);
        } else if (word == "end") {
            outcome.ended = true;
        }
        line.clear();
    }
    if (!outcome.ended || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        outcome.failure = ScheduleRun{};
        outcome.failure->kind = schedules::FindingKind::explorer_error;
        outcome.failure->failure =
            "the search's process " +
            std::string(WIFSIGNALED(status) ? "was killed by signal " + std::to_string(WTERMSIG(status))
                                            : "ended before its report");
    }
    return outcome;
}

// Searches the configurations, as many at once as there are processors,
// and hands each outcome to `report` in the configurations' order; stops
// (and ends the searches still running) when `report` says so.
template <typename Report>
void search_in_parallel(const std::vector<Configuration> &configurations, const std::vector<Bounds> &bounds,
                        const schedules::MonitorGlobals &globals, const schedules::SearchOptions &search,
                        Report report)
{
    struct Running {
        pid_t pid = -1;
        std::FILE *file = nullptr;
    };
    std::vector<Running> running(configurations.size());
    std::vector<std::optional<Outcome>> outcomes(configurations.size());
    std::size_t next_to_start = 0;
    std::size_t next_to_report = 0;
    std::size_t busy = 0;
    const auto most = static_cast<std::size_t>(pellmar::common::usable_processors());
    bool stopped = false;
    while (next_to_report < configurations.size() && !stopped) {
        while (busy < most && next_to_start < configurations.size()) {
            Running &started = running[next_to_start];
            started.file = std::tmpfile();
            std::fflush(nullptr);
            started.pid = started.file == nullptr ? -1 : fork();
            if (started.pid == 0) {
                search_in_child(configurations[next_to_start], bounds[next_to_start], globals, search,
                                started.file);
            }
            if (started.pid < 0) {
                Outcome broken;
                broken.failure = ScheduleRun{};
                broken.failure->kind = schedules::FindingKind::explorer_error;
                broken.failure->failure = "the search's process could not be started";
                outcomes[next_to_start] = broken;
            } else {
                ++busy;
            }
            ++next_to_start;
        }
        if (busy > 0) {
            int status = 0;
            const pid_t ended = wait(&status);
            for (std::size_t index = 0; ended > 0 && index < running.size(); ++index) {
                if (running[index].pid == ended) {
                    outcomes[index] = read_outcome(running[index].file, status);
                    std::fclose(running[index].file);
                    running[index] = Running{};
                    --busy;
                }
            }
        }
        while (next_to_report < configurations.size() && outcomes[next_to_report] && !stopped) {
            stopped = !report(next_to_report, *outcomes[next_to_report]);
            ++next_to_report;
        }
    }
    for (Running &left : running) {
        if (left.pid > 0) {
            kill(left.pid, SIGKILL);
            waitpid(left.pid, nullptr, 0);
            std::fclose(left.file);
        }
    }
}

// Probabilistic concurrency testing (Burckhardt, Kothari, Musuvathi and
// Nagarakatte, ASPLOS 2010): random priorities for the threads, and depth - 1
// steps drawn at random where the running thread's priority drops below all
// others. A fault of depth d (d orderings that must all happen) shows in
// one such schedule with a probability of at least 1/(n k^(d-1)), n threads
// and k steps.
constexpr int pct_depth = 3;
constexpr std::size_t random_step_limit = 100000;
constexpr std::chrono::seconds progress_every{10};  // a long run of random schedules says it is alive

uint64_t seed_of(const ExploreOptions &options)
{
    if (!options.seed.empty()) {
        return std::strtoull(options.seed.c_str(), nullptr, 10);
    }
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return (static_cast<uint64_t>(now.tv_sec) * 1000003U + static_cast<uint64_t>(now.tv_nsec)) % 10000000000U;
}

schedules::PriorityPlan plan_of(std::mt19937_64 &draw, int32_t threads, std::size_t steps)
{
    schedules::PriorityPlan plan;
    for (int32_t thread = 0; thread < threads; ++thread) {
        plan.priorities.push_back(pct_depth + thread);  // above every priority a change gives
    }
    std::shuffle(plan.priorities.begin(), plan.priorities.end(), draw);
    std::uniform_int_distribution<std::size_t> step(0, std::max<std::size_t>(steps, 1) - 1);
    for (int change = 0; change + 1 < pct_depth; ++change) {
        plan.change_steps.push_back(step(draw));
    }
    plan.seed = draw();
    return plan;
}

// The configuration at the top of the range, and with no --items enough
// for every producer to wait on a full buffer with one more put to come.
Configuration random_configuration(const ExploreRange &range)
{
    const int32_t items = range.largest_items > 0
                              ? range.largest_items
                              : std::min(most_items, range.largest_capacity + range.largest_producers + 1);
    return {range.largest_producers, range.largest_consumers, range.largest_capacity, items};
}

int explore_randomly(const ExploreOptions &options, const schedules::MonitorGlobals &globals, std::FILE *out,
                     std::FILE *err)
{
    const Configuration configuration = random_configuration(options.range);
    const int32_t threads = configuration.producers + configuration.consumers;
    const uint64_t seed = seed_of(options);
    std::fprintf(out, "%s: %s by priorities (PCT, depth %d), seed %llu\n",
                 explore::describe(configuration).c_str(),
                 counted(options.random_schedules, "random schedule", "random schedules").c_str(), pct_depth,
                 static_cast<unsigned long long>(seed));
    std::fflush(out);
    std::mt19937_64 draw(seed);
    std::size_t steps = 0;  // the longest schedule so far: PCT's k
    auto last_note = std::chrono::steady_clock::now();
    for (int32_t run = 0; run < options.random_schedules; ++run) {
        if (std::chrono::steady_clock::now() - last_note > progress_every) {
            std::fprintf(err, "pellmar-explore: %d of %d random schedules run\n", run,
                         options.random_schedules);
            last_note = std::chrono::steady_clock::now();
        }
        const schedules::PriorityPlan plan = plan_of(draw, threads, steps);
        schedules::ScheduleOrder order{configuration, Bounds{-1, 0}, {}, random_step_limit, globals};
        order.priorities = &plan;
        order.discipline = options.discipline;
        ScheduleRun ran = schedules::run_in_child(order);
        steps = std::max(steps, ran.steps.size());
        if (ran.outcome == schedules::Outcome::cut) {
            ran.outcome = schedules::Outcome::failed;
            ran.kind = schedules::FindingKind::endless;
            ran.failure = "a schedule ran past " + std::to_string(random_step_limit) + " steps without finishing";
        }
        if (ran.outcome == schedules::Outcome::failed) {
            std::fprintf(out, "random schedule %d of %d failed (--seed %llu finds it again)\n", run + 1,
                         options.random_schedules, static_cast<unsigned long long>(seed));
            const int status = report_failure(ran, "the schedule", out, err);
            return status == 1 ? write_pictures(ran, configuration, options, out, err) : status;
        }
    }
    if (const int replayed = replay_without_failure(options.replay_path, configuration, globals, out, err)) {
        return replayed;
    }
    std::fprintf(out,
                 "%s, none failed: each finds a fault of depth %d with a probability of at least "
                 "1/(n*k^(d-1)) = 1/(%d*%zu^%d), n threads, k steps, d the depth\n"
                 "no failure in the schedules explored\n",
                 counted(options.random_schedules, "random schedule", "random schedules").c_str(), pct_depth,
                 threads, steps, pct_depth - 1);
    return 0;
}

}  // namespace

int32_t largest_items(const ExploreRange &range, int32_t capacity, int32_t threads)
{
    if (range.largest_items > 0) {
        return range.largest_items;
    }
    // Up to three threads, the buffer full and a put waiting twice; with four,
    // full and a put waiting (twice with --thorough); beyond, the time allows
    // two items.
    if (threads <= 3 || (threads == 4 && range.thorough)) {
        return capacity + 2;
    }
    return threads == 4 ? capacity + 1 : 2;
}

std::vector<Configuration> configurations_in(const ExploreRange &range)
{
    std::vector<Configuration> found;
    for (int32_t capacity = 1; capacity <= range.largest_capacity; ++capacity) {
        for (int32_t item = 1; item <= std::max(range.largest_items, capacity + 2); ++item) {
            for (int32_t producers = 1; producers <= range.largest_producers; ++producers) {
                for (int32_t consumers = 1; consumers <= range.largest_consumers; ++consumers) {
                    if (item > largest_items(range, capacity, producers + consumers)) {
                        continue;
                    }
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
    // A state is where every thread stands, the counts, the locks, the
    // monitor's own data and its frames on each worker's stack; with that
    // known, a schedule stops at a state seen before. A monitor whose state
    // is not all there is searched without remembering states: every
    // schedule is run whole.
    schedules::SearchOptions search;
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
    std::map<schedules::FindingKind, std::pair<Configuration, ScheduleRun>> departures;
    search_in_parallel(
        configurations, bounds, globals, search, [&](std::size_t index, const Outcome &outcome) {
            std::fprintf(out, "%s: %s, %s, %.1f s, %s\n", describe(configurations[index]).c_str(),
                         counted(static_cast<int32_t>(outcome.schedules), "schedule", "schedules").c_str(),
                         counted(static_cast<int32_t>(outcome.states), "state", "states").c_str(), outcome.seconds,
                         outcome.failure ? "failed" : describe(bounds[index]).c_str());
            std::fflush(out);
            for (const auto &[kind, run] : outcome.departures) {
                departures.try_emplace(kind, configurations[index], run);
            }
            if (outcome.failure) {
                status = report_failure(*outcome.failure, "shortest schedule", out, err);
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
    if (const int replayed =
            replay_without_failure(options.replay_path, configurations.back(), globals, out, err)) {
        return replayed;
    }
    if (!every_one_complete) {
        std::fprintf(out, "no failure in the schedules explored\n");
    } else if (!data.unseen.empty()) {
        std::fprintf(out,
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

}  // namespace explore
