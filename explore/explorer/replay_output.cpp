// SPDX-License-Identifier: MIT
#include "explore/explorer/replay_output.h"

#include "explore/common/complaint.h"
#include "explore/engine/schedule_search.h"
#include "explore/explorer/configurations.h"
#include "explore/explorer/output_text.h"
#include "explore/explorer/schedule_replay.h"
#include "explore/explorer/source_places.h"
#include "trace/replay_page.h"

namespace pellmar::explore {

using pellmar::trace::ReplayChange;
using pellmar::trace::ReplayScript;

namespace {

// Keeps the last `most` steps, the earlier ones folded into the opening.
void keep_last_steps(ReplayScript &script, std::size_t most)
{
    if (script.steps.size() <= most) {
        return;
    }
    // Signed, since it is added to an iterator. With 1200 steps and room for 1000, the first 200
    // are dropped.
    const auto dropped = static_cast<std::ptrdiff_t>(script.steps.size() - most);
    for (auto step = script.steps.begin(); step != script.steps.begin() + dropped; ++step) {
        for (const ReplayChange &change : step->changes) {
            // A change carries the worker's whole new state, so going from oldest to newest leaves
            // the last one standing.
            script.opening[change.worker] = change.now;
        }
        // Ends as the count after the last dropped step, which is where the first kept step
        // starts.
        script.opening_count = step->count;
    }
    // Each step has its number stored in it, so after 200 are dropped the first one shown is still
    // step 201.
    script.steps.erase(script.steps.begin(), script.steps.begin() + dropped);
}

// Far beyond any schedule that ends: one that runs past it is endless.
constexpr std::size_t replay_step_limit = 100000;

}  // namespace

// The script is built from the whole run and cut afterwards: the state at the first kept step
// depends on all the steps before it.
std::string write_replay(const std::string &path, const engine::ScheduleRun &run,
                         const engine::Configuration &configuration, const std::string &title)
{
    ReplayScript script = replay_of(run, configuration, title);
    keep_last_steps(script, pellmar::trace::most_replay_steps);
    return write_file(path, pellmar::trace::replay_page(script));
}

int replay_without_failure(const std::string &path, const engine::Configuration &configuration,
                           const engine::MonitorGlobals &globals, std::FILE *out, std::FILE *err)
{
    // No page was asked for; 0 lets the caller go on to its own summary.
    if (path.empty()) {
        return 0;
    }
    engine::ScheduleRun run = engine::run_in_child(
        engine::ScheduleOrder{configuration, engine::Bounds{0, 0}, {}, replay_step_limit, globals});
    place_events(run);
    const std::string failed =
        write_replay(path, run, configuration, "no failure: a schedule of " + describe(configuration));
    if (!failed.empty()) {
        complain(failed, err);
        // Not zero, so explore_randomly returns it as its own exit status.
        return 2;
    }
    std::fprintf(out, "replay: %s\n", path.c_str());
    return 0;
}

}  // namespace pellmar::explore
