// SPDX-License-Identifier: MIT
#include "explore/engine/schedule_record.h"

#include <sstream>
#include <string_view>

namespace schedules {

// Turns the text of a record back into a `ScheduleRun`, one line at a time, choosing the field by
// the word the line starts with and skipping lines it does not know. Steps and events keep the
// order of their lines, which matters because the next schedule repeats the choices by position.
// The outcome lines set `ended`, and without one the run counts as failed whatever else was read.
ScheduleRun parse_schedule_record(const std::string &text)
{
    ScheduleRun run;
    bool ended = false;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        const std::string_view view(line);
        if (view.starts_with("step ")) {
            std::istringstream fields(line.substr(5));
            StepRecord step;
            fields >> step.alternatives >> step.chosen >> step.preemption_mask >> step.spurious_mask >> step.asleep_mask;
            run.steps.push_back(step);
        } else if (view.starts_with("event ")) {
            run.events.push_back(line.substr(6));
        } else if (view.starts_with("rules ")) {
            std::istringstream fields(line.substr(6));
            std::size_t rule = 0;
            while (fields >> rule) {
                // An index beyond the table is dropped. With indices in range, `rules 1 1 2` adds
                // two to rule 1 and one to rule 2.
                if (rule < run.rules_taken.size()) {
                    ++run.rules_taken[rule];
                }
            }
        } else if (view.starts_with("state ")) {
            std::istringstream fields(line.substr(6));
            std::pair<std::string, std::size_t> state;
            // The key is kept as text, and only the step count is read as a number.
            fields >> state.first >> state.second;
            run.states.push_back(state);
        } else if (view.starts_with("reported ")) {
            run.reported.push_back(line.substr(9));
        } else if (view == "end passed") {
            run.outcome = Outcome::passed;
            ended = true;
        } else if (view == "end pruned") {
            run.outcome = Outcome::pruned;
            ended = true;
        } else if (view == "end cut") {
            run.outcome = Outcome::cut;
            ended = true;
        } else if (view.starts_with("end failed ")) {
            run.outcome = Outcome::failed;
            run.failure = line.substr(11);
            ended = true;
        }
    }
    if (!ended) {
        run.outcome = Outcome::failed;
        run.failure = "the schedule's process ended without an outcome";
    }
    return run;
}

}  // namespace schedules
