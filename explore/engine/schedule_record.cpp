// SPDX-License-Identifier: MIT
#include "explore/engine/schedule_record.h"

#include <algorithm>
#include <sstream>
#include <string_view>

namespace pellmar::explore::engine {

// Turns the text that a schedule's process wrote into a ScheduleRun, in one pass that picks a
// branch by each line's prefix and passes over lines that match none. Accesses from "earlier"
// lines are held aside in the loop and put into the event list afterwards, once the events and
// departures they shift have been read. Only then is the outcome settled: an event that could not
// be decoded overrides whatever outcome was read, and a missing end line counts as a crash.
// run_in_child may still replace that outcome from the process's exit status.
ScheduleRun parse_schedule_record(const std::string &text)
{
    ScheduleRun run;
    bool ended = false;
    bool unreadable = false;
    std::vector<std::pair<std::size_t, Event>> earlier;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        const std::string_view view(line);
        if (view.starts_with("step ")) {
            std::istringstream fields(line.substr(5));
            StepRecord step;
            // Fields missing from a line cut short keep the zeros that StepRecord starts with.
            fields >> step.alternatives >> step.chosen >> step.preemption_mask >> step.spurious_mask >>
                step.asleep_mask;
            run.steps.push_back(step);
        } else if (view.starts_with("event ")) {
            std::optional<Event> event = decode_event(view.substr(6));
            unreadable = unreadable || !event;
            if (event) {
                run.events.push_back(std::move(*event));
            }
        } else if (view.starts_with("earlier ")) {
            std::istringstream fields(line.substr(8));
            std::size_t steps = 0;
            fields >> steps;
            // The search starts past the prefix, so it finds the space after STEPS: in "earlier 3
            // X" that is position 9, and the event is decoded from 10. Without that space there is
            // no event, and the record counts as unreadable.
            const std::size_t space = view.find(' ', 8);
            std::optional<Event> event =
                space == std::string_view::npos ? std::nullopt : decode_event(view.substr(space + 1));
            unreadable = unreadable || !event;
            if (event) {
                earlier.emplace_back(steps, std::move(*event));
            }
        } else if (view.starts_with("rules ")) {
            std::istringstream fields(line.substr(6));
            std::size_t rule = 0;
            while (fields >> rule) {
                // An index beyond the array is dropped, not counted.
                if (rule < run.rules_taken.size()) {
                    ++run.rules_taken[rule];
                }
            }
        } else if (view.starts_with("state ")) {
            std::istringstream fields(line.substr(6));
            std::pair<std::string, std::size_t> state;
            fields >> state.first >> state.second;
            run.states.push_back(state);
        } else if (view.starts_with("reported ")) {
            run.reported.push_back(line.substr(9));
        } else if (view == "setup done") {
            // Tested before the "setup " prefix, which this line matches too; otherwise "done"
            // would be kept as the name of a call still running.
            run.setup_running.clear();
        } else if (view.starts_with("setup ")) {
            run.setup_running = line.substr(6);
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
            const std::size_t space = line.find(' ', 11);
            const std::string word =
                line.substr(11, space == std::string::npos ? std::string::npos : space - 11);
            // A kind word that is not known still leaves a failure, as an explorer error.
            run.kind = kind_of_word(word).value_or(FindingKind::explorer_error);
            run.words = space == std::string::npos ? std::string() : line.substr(space + 1);
            ended = true;
        } else if (view.starts_with("departure ")) {
            std::istringstream fields(line.substr(10));
            std::string word;
            Departure departure;
            fields >> word >> departure.events;
            departure.finding.kind = kind_of_word(word).value_or(FindingKind::explorer_error);
            std::getline(fields >> std::ws, departure.finding.words);
            run.departures.push_back(departure);
        }
    }
    // An access that a later one races with goes in after the events that
    // came before it; departures after it move one on.
    for (auto &[steps, event] : earlier) {
        // With 5 events and `steps` 2, the access becomes the event at index 2 and the last three
        // move up; a departure at 4 becomes 5, one at 2 stays.
        const std::size_t at = std::min(steps, run.events.size());
        run.events.insert(run.events.begin() + static_cast<std::ptrdiff_t>(at), std::move(event));
        for (Departure &departure : run.departures) {
            departure.events += departure.events > at ? 1 : 0;
        }
    }
    if (unreadable) {
        run.outcome = Outcome::failed;
        run.kind = FindingKind::explorer_error;
        run.words = "a schedule's record holds an event that cannot be read";
        return run;
    }
    if (!ended) {
        run.outcome = Outcome::failed;
        run.kind = FindingKind::crash;
        run.words = "the schedule's process ended without an outcome";
    }
    return run;
}

}  // namespace pellmar::explore::engine
