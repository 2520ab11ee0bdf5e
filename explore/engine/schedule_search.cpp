// SPDX-License-Identifier: MIT
#include "explore/engine/schedule_search.h"

#include "explore/engine/monitor_process.h"
#include "explore/engine/process_tree.h"
#include "explore/engine/schedule_calls.h"
#include "explore/engine/state_graph.h"
#include "explore/engine/step_watch.h"

#include <sched.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <string>

namespace pellmar::explore::engine {

namespace {

// A schedule that runs longer than this has gone round a loop that the
// bounds should have ended.
constexpr std::size_t most_steps = 100000;

// The record of `child` on `fd`, read as it comes, while the step watch
// looks at the child's steps; then the child's end, not reaped yet.
std::string read_all(int fd, pid_t child)
{
    std::string text;
    char chunk[65536];
    while (watch::wait_watching(child, fd)) {
        const ssize_t got = read(fd, chunk, sizeof chunk);
        if (got > 0) {
            text.append(chunk, static_cast<std::size_t>(got));
        } else if (got == 0 || errno != EINTR) {
            break;
        }
    }
    watch::wait_watching(child);
    return text;
}

std::string how_it_ended(int status)
{
    if (WIFSIGNALED(status)) {
        const char *name = sigabbrev_np(WTERMSIG(status));
        return "the schedule's process was killed by signal " + std::to_string(WTERMSIG(status)) +
               (name == nullptr ? std::string() : std::string(" (SIG") + name + ")");
    }
    return "the schedule's process exited with status " + std::to_string(WEXITSTATUS(status)) +
           " without its record's end: the monitor ended it";
}

// A process that died by itself: a crash, or a hang that the step watch
// ended (`hung`: it killed the process for that).
void note_death(ScheduleRun &run, int status, bool hung)
{
    hung = hung && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    run.outcome = Outcome::failed;
    run.kind = hung ? FindingKind::hang : FindingKind::crash;
    std::string words = hung ? "a thread ran " + std::to_string(hang_bound()) +
                                   " s without coming back to the explorer, which ended its process"
                             : how_it_ended(status);
    if (!run.setup_running.empty()) {
        words += ", in " + run.setup_running;
    }
    run.words = words;
}

// The first schedule of each kind of departure, up to its step.
void keep_departures(const ScheduleRun &run, std::map<FindingKind, ScheduleRun> &kept)
{
    for (const Departure &departure : run.departures) {
        if (kept.count(departure.finding.kind) != 0) {
            continue;
        }
        ScheduleRun first = run;
        first.kind = departure.finding.kind;
        first.words = departure.finding.words;
        first.events.resize(std::min(first.events.size(), departure.events));
        first.departures.clear();
        first.states.clear();
        first.earlier_access.reset();
        first.loop.reset();
        kept.emplace(departure.finding.kind, std::move(first));
    }
}

bool bit(uint32_t mask, uint32_t index)
{
    return ((mask >> index) & 1U) != 0;
}

// The next schedule to run after `run`: its choices up to the deepest step
// with an untried alternative within the bounds and below `step_limit`,
// and that alternative.
std::optional<std::vector<uint32_t>> next_replay(const ScheduleRun &run, const Bounds &bounds,
                                                 std::size_t step_limit)
{
    std::vector<int> preemptions_before(run.steps.size() + 1, 0);
    std::vector<int> spurious_before(run.steps.size() + 1, 0);
    for (std::size_t index = 0; index < run.steps.size(); ++index) {
        const StepRecord &step = run.steps[index];
        preemptions_before[index + 1] =
            preemptions_before[index] + (bit(step.preemption_mask, step.chosen) ? 1 : 0);
        spurious_before[index + 1] = spurious_before[index] + (bit(step.spurious_mask, step.chosen) ? 1 : 0);
    }
    for (std::size_t depth = std::min(run.steps.size(), step_limit); depth-- > 0;) {
        const StepRecord &step = run.steps[depth];
        for (uint32_t other = step.chosen + 1; other < step.alternatives; ++other) {
            if (bit(step.asleep_mask, other)) {
                continue;
            }
            const int preemptions = preemptions_before[depth] + (bit(step.preemption_mask, other) ? 1 : 0);
            const int spurious = spurious_before[depth] + (bit(step.spurious_mask, other) ? 1 : 0);
            if ((bounds.max_preemptions < 0 || preemptions <= bounds.max_preemptions) &&
                (bounds.max_spurious < 0 || spurious <= bounds.max_spurious)) {
                std::vector<uint32_t> replay;
                replay.reserve(depth + 1);
                for (std::size_t kept = 0; kept < depth; ++kept) {
                    replay.push_back(run.steps[kept].chosen);
                }
                replay.push_back(other);
                return replay;
            }
        }
    }
    return std::nullopt;
}

ScheduleRun explorer_error(const std::string &words)
{
    ScheduleRun run;
    run.outcome = Outcome::failed;
    run.kind = FindingKind::explorer_error;
    run.words = words;
    return run;
}

// The schedule along `path` (ways by their codes) run again in a process
// of its own, for its record: the tree's processes keep none.
ScheduleRun run_path_again(const ScheduleOrder &base, const std::vector<uint32_t> &path, bool remember_states)
{
    static const std::unordered_map<std::string, std::size_t> none_seen;
    ScheduleOrder order = base;
    order.tree = false;
    order.replay = path;
    order.replay_by_way = true;
    order.step_limit = path.size();
    order.visited = remember_states ? &none_seen : nullptr;
    return run_in_child(order);
}

SearchResult search_by_replay(const Configuration &configuration, const Bounds &bounds, SearchGoal goal,
                              const MonitorGlobals &globals, const SearchOptions &options);

// The failure of `kind` along `path`, run again for its record.
ScheduleRun run_failure_again(const ScheduleOrder &order, const std::vector<uint32_t> &path, FindingKind kind,
                              bool remember_states)
{
    ScheduleRun run = run_path_again(order, path, remember_states);
    if (run.outcome != Outcome::failed) {
        run = explorer_error("the monitor did not do the same when its schedule was run again (a " +
                             std::string(word_of(kind)) +
                             " before): it reads something the schedule does "
                             "not decide, such as the time or a random number");
    }
    return run;
}

// The search as a tree of processes (process_tree.h), and the schedules it
// shows run again for their records.
SearchResult search_by_tree(const Configuration &configuration, const Bounds &bounds, SearchGoal goal,
                            const MonitorGlobals &globals, const SearchOptions &options)
{
    const auto started = std::chrono::steady_clock::now();
    ScheduleOrder order{configuration, bounds, {}, most_steps, globals};
    order.conjuncts_skipped = options.conjuncts_skipped;
    order.rules_unchecked = options.rules_unchecked;
    order.abstraction = options.abstraction;
    order.discipline = options.discipline;
    order.tree = true;
    order.tree_remembers = options.remember_states;
    const tree::TreeGoal tree_goal{options.remember_states, goal == SearchGoal::first_failure,
                                   options.side_by_side};
    const tree::Grown grown = tree::grow(order, tree_goal, run_schedule);
    SearchResult result;
    result.schedules = grown.schedules;
    result.states = grown.states;
    result.longest = grown.longest;
    result.rules_taken = grown.rules_taken;
    if (!grown.error.empty()) {
        result.failure = explorer_error(grown.error);
    } else if (goal == SearchGoal::first_failure) {
        if (!grown.failures.empty()) {
            result.failure = run_failure_again(order, grown.failures.front().path,
                                               grown.failures.front().kind, options.remember_states);
        }
    } else {
        FindingKind kind = FindingKind::explorer_error;
        std::vector<uint32_t> path = tree::shortest_failure_path(grown, kind);
        std::optional<ScheduleRun> run;
        if (kind != FindingKind::explorer_error) {
            run = run_failure_again(order, path, kind, options.remember_states);
        }
        // A loop of the graph that is no busy wait when run again: its
        // states' keys differ in what they hold of the paths that reached
        // them, or it is a loop of tries of locks that their holders can
        // end. The failures the processes met themselves instead, if any.
        if (run && kind == FindingKind::busy_wait && run->kind != FindingKind::busy_wait) {
            kind = FindingKind::explorer_error;
            path = tree::shortest_failure_path(grown, kind, false);
            run.reset();
            if (kind != FindingKind::explorer_error) {
                run = run_failure_again(order, path, kind, options.remember_states);
            }
        }
        result.failure = std::move(run);
    }
    for (const auto &[kind, path] : grown.departures) {
        const ScheduleRun run = run_path_again(order, path, options.remember_states);
        keep_departures(run, result.departures);
    }
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return result;
}

}  // namespace

ScheduleRun run_in_child(const ScheduleOrder &order)
{
    int record[2];
    if (pipe(record) != 0) {
        ScheduleRun broken;
        broken.words = "no pipe for the schedule's record";
        return broken;
    }
    const pid_t parent = getpid();
    const int slot = watch::take_slot();
    const pid_t child = own_fork();
    if (child == 0) {
        if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) {
            _exit(3);  // dies with the search that forked it, also one killed before the request took hold
        }
        close(record[0]);
        tree::keep_to_one_processor();
        enter_monitor_process(slot);
        run_schedule(order, record[1]);
    }
    close(record[1]);
    if (child < 0) {
        close(record[0]);
        watch::release_slot(slot, child);
        ScheduleRun broken;
        broken.words = "the schedule's process could not be started";
        return broken;
    }
    const std::string text = read_all(record[0], child);
    close(record[0]);
    const bool hung = watch::release_slot(slot, child);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    ScheduleRun run = parse_schedule_record(text);
    // A crash that the process named itself (a stack overflow) ends its
    // record too.
    const bool ended = text.starts_with("end ") || text.find("\nend ") != std::string::npos;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || !ended) {
        note_death(run, status, hung);
    }
    return run;
}

SearchResult search_schedules(const Configuration &configuration, const Bounds &bounds, SearchGoal goal,
                              const MonitorGlobals &globals, const SearchOptions &options)
{
    set_hang_bound(options.hang_bound_s);  // inherited by every process the search forks
    // Comparing state sets and stateless sleep sets are the project's own
    // checks of the search, made by running each schedule from the start.
    if (options.report_states || options.sleep_sets) {
        return search_by_replay(configuration, bounds, goal, globals, options);
    }
    return search_by_tree(configuration, bounds, goal, globals, options);
}

namespace {

SearchResult search_by_replay(const Configuration &configuration, const Bounds &bounds, SearchGoal goal,
                              const MonitorGlobals &globals, const SearchOptions &options)
{
    const auto started = std::chrono::steady_clock::now();
    SearchResult result;
    std::unordered_map<std::string, std::size_t> visited;
    ScheduleOrder order{configuration, bounds, {}, most_steps, globals};
    order.sleep_sets = options.sleep_sets && !options.remember_states;
    order.visited = options.remember_states ? &visited : nullptr;
    // A shorter failure may lie beyond a state first reached in more steps.
    order.revisit_shallower = goal == SearchGoal::shortest_failure;
    order.reported = options.report_states ? &result.reported : nullptr;
    order.report_abstract = options.report_abstract;
    order.conjuncts_skipped = options.conjuncts_skipped;
    order.rules_unchecked = options.rules_unchecked;
    order.abstraction = options.abstraction;
    order.discipline = options.discipline;
    for (;;) {
        ScheduleRun run = run_in_child(order);
        ++result.schedules;
        for (const auto &[key, steps] : run.states) {
            const auto [found, added] = visited.emplace(key, steps);
            if (!added) {
                found->second = std::min(found->second, steps);
            }
        }
        result.reported.insert(run.reported.begin(), run.reported.end());
        for (std::size_t rule = 0; rule < role_rule_count; ++rule) {
            result.rules_taken[rule] += run.rules_taken[rule];
        }
        result.longest = std::max(result.longest, run.steps.size());
        keep_departures(run, result.departures);
        if (run.outcome == Outcome::failed) {
            if (!result.failure || run.steps.size() < result.failure->steps.size()) {
                result.failure = run;
            }
            if (goal == SearchGoal::first_failure) {
                break;
            }
            // Only a shorter one is of interest now: cut every schedule there.
            order.step_limit = run.steps.empty() ? 0 : run.steps.size() - 1;
        } else if (run.outcome == Outcome::cut && order.step_limit == most_steps) {
            run.outcome = Outcome::failed;
            run.kind = FindingKind::endless;
            run.words = endless_words(most_steps);
            result.failure = run;
            break;
        }
        const std::optional<std::vector<uint32_t>> replay = next_replay(run, bounds, order.step_limit);
        if (!replay) {
            break;
        }
        order.replay = *replay;
    }
    result.states = visited.size();
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return result;
}

}  // namespace

}  // namespace pellmar::explore::engine
