// SPDX-License-Identifier: MIT
#include "explore/explorer/random_schedules.h"

#include "explore/explorer/source_places.h"

#include "explore/common/complaint.h"
#include "explore/engine/schedule_search.h"
#include "explore/explorer/configurations.h"
#include "explore/explorer/failure_report.h"
#include "explore/explorer/replay_output.h"
#include "trace/text_format.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <random>
#include <string>

namespace pellmar::explore {

namespace {

using engine::Bounds;
using engine::Configuration;
using engine::ScheduleRun;
using pellmar::trace::counted;

// Probabilistic concurrency testing (Burckhardt, Kothari, Musuvathi and
// Nagarakatte, ASPLOS 2010): random priorities for the threads, and depth - 1
// steps drawn at random where the running thread's priority drops below all
// others. A fault of depth d (d orderings that must all happen) shows in
// one such schedule with a probability of at least 1/(n k^(d-1)), n threads
// and k steps.
constexpr int pct_depth = 3;
// Passed with each schedule as its step limit; a run that comes back cut is reported as endless,
// in words that name this number.
constexpr std::size_t random_step_limit = 100000;
constexpr std::chrono::seconds progress_every{10};  // a long run of random schedules says it is alive

// A given seed is read as decimal digits, and text that starts with none reads as 0. Without one
// the clock supplies it, so two runs differ unless --seed repeats the number printed.
uint64_t seed_of(const ExploreOptions &options)
{
    if (!options.seed.empty()) {
        return std::strtoull(options.seed.c_str(), nullptr, 10);
    }
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    // The remainder keeps the seed below 10000000000, so it has at most ten digits to type again.
    return (static_cast<uint64_t>(now.tv_sec) * 1000003U + static_cast<uint64_t>(now.tv_nsec)) % 10000000000U;
}

// The draws come in a fixed order: the shuffle, the change steps, the plan's own seed. One more
// draw, or another order, gives every later schedule of a known seed a different plan, and a
// failure noted by its seed is no longer found.
engine::PriorityPlan plan_of(std::mt19937_64 &draw, int32_t threads, std::size_t steps)
{
    engine::PriorityPlan plan;
    for (int32_t thread = 0; thread < threads; ++thread) {
        // With depth 3 and four threads these are 3, 4, 5 and 6, so no two threads tie.
        plan.priorities.push_back(pct_depth + thread);  // above every priority a change gives
    }
    std::shuffle(plan.priorities.begin(), plan.priorities.end(), draw);
    // On the first run `steps` is 0, and the max makes the range 0 to 0 where 0 - 1 would wrap
    // round. After a longest run of 120 steps it is 0 to 119.
    std::uniform_int_distribution<std::size_t> step(0, std::max<std::size_t>(steps, 1) - 1);
    // Depth 3 gives two change steps, drawn independently: they may be equal and are not sorted.
    for (int change = 0; change + 1 < pct_depth; ++change) {
        plan.change_steps.push_back(step(draw));
    }
    plan.seed = draw();
    return plan;
}

}  // namespace

// One generator serves the whole loop, and each plan's range depends on the lengths of the runs
// before it. So schedule 50 of a seed is reached only by running the 49 before it. The loop ends
// at the first failure.
int explore_randomly(const ExploreOptions &options, const engine::MonitorGlobals &globals, std::FILE *out,
                     std::FILE *err)
{
    const Configuration configuration = random_configuration(options.range);
    const int32_t threads = configuration.producers + configuration.consumers;
    const uint64_t seed = seed_of(options);
    std::fprintf(out, "%s: %s by priorities (PCT, depth %d), seed %llu\n", describe(configuration).c_str(),
                 counted(options.random_schedules, "random schedule", "random schedules").c_str(), pct_depth,
                 static_cast<unsigned long long>(seed));
    // The seed is out before the first schedule runs, so it is known even when the run is stopped
    // midway.
    std::fflush(out);
    std::mt19937_64 draw(seed);
    std::size_t steps = 0;  // the longest schedule so far: PCT's k
    auto last_note = std::chrono::steady_clock::now();
    for (int32_t run = 0; run < options.random_schedules; ++run) {
        // Looked at between schedules only, so one long schedule delays the note.
        if (std::chrono::steady_clock::now() - last_note > progress_every) {
            complain(std::to_string(run) + " of " + std::to_string(options.random_schedules) +
                         " random schedules run",
                     err);
            last_note = std::chrono::steady_clock::now();
        }
        const engine::PriorityPlan plan = plan_of(draw, threads, steps);
        engine::ScheduleOrder order{configuration, Bounds{-1, 0}, {}, random_step_limit, globals};
        // The order keeps a pointer, so the plan has to live until run_in_child returns.
        order.priorities = &plan;
        order.discipline = options.discipline;
        ScheduleRun ran = engine::run_in_child(order);
        place_events(ran);
        // The maximum, not the last length: a short run must not narrow the range for later change
        // steps.
        steps = std::max(steps, ran.steps.size());
        // Done before the test for failure below, so that an endless schedule takes the same way
        // out as any other finding.
        if (ran.outcome == engine::Outcome::cut) {
            ran.outcome = engine::Outcome::failed;
            ran.kind = engine::FindingKind::endless;
            ran.words = engine::endless_words(random_step_limit);
        }
        if (ran.outcome == engine::Outcome::failed) {
            std::fprintf(out, "random schedule %d of %d failed (--seed %llu finds it again)\n", run + 1,
                         options.random_schedules, static_cast<unsigned long long>(seed));
            const int status = report_failure(ran, "the schedule", out, err);
            // Only status 1 goes on to the pictures; any other is returned as it is.
            return status == 1 ? write_pictures(ran, configuration, options, out, err) : status;
        }
    }
    // A page that cannot be written ends here, before the summary. Without a replay path this
    // gives 0 and the summary follows.
    if (const int replayed = replay_without_failure(options.replay_path, configuration, globals, out, err)) {
        return replayed;
    }
    // With 4 threads and a longest schedule of 50 steps this prints 1/(4*50^2), which is 1/10000.
    // The longest schedule gives the smallest bound, so it holds for the shorter ones too.
    std::fprintf(out,
                 "%s, none failed: each finds a fault of depth %d with a probability of at least "
                 "1/(n*k^(d-1)) = 1/(%d*%zu^%d), n threads, k steps, d the depth\n"
                 "no failure in the schedules explored\n",
                 counted(options.random_schedules, "random schedule", "random schedules").c_str(), pct_depth,
                 threads, steps, pct_depth - 1);
    return 0;
}

}  // namespace pellmar::explore
