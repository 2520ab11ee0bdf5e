// SPDX-License-Identifier: MIT
// The record that a schedule's process sends back over its pipe: one line
// per decision, one per event, and one outcome line.
//
//   step ALTERNATIVES CHOSEN PREEMPTION_MASK SPURIOUS_MASK ASLEEP_MASK
//   event EVENT            an event (explore/engine/event_record.h's encoding)
//   earlier STEPS EVENT    an access made after STEPS events, which a later
//                          one races with: a step of the schedule in its place
//   rules RULE...          the abstraction's rules a new step took (indices)
//   state KEY STEPS        a state the search had not seen (hexadecimal), and
//                          the steps it was reached in
//   reported KEY           a state not reported before, without the search's context
//   departure KIND EVENTS WORDS   a departure from the discipline, after EVENTS events
//   setup NAME | setup done        init_synch or end_synch begins or has returned
//   end passed | end cut | end pruned | end failed KIND WORDS
#ifndef PELLMAR_SCHEDULES_SCHEDULE_RECORD_H
#define PELLMAR_SCHEDULES_SCHEDULE_RECORD_H

#include "explore/engine/abstract_state.h"
#include "explore/engine/event_record.h"
#include "explore/engine/finding.h"

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace pellmar::explore::engine {

// One decision of the scheduler: how many alternatives there were, which was
// taken, and which of them would have been a preemption or a wake-up
// without a signal, and which were asleep (bit i for alternative i).
struct StepRecord {
    uint32_t alternatives = 0;
    uint32_t chosen = 0;
    uint32_t preemption_mask = 0;
    uint32_t spurious_mask = 0;
    uint32_t asleep_mask = 0;
};

// cut: stopped at the step limit; pruned: every way on is asleep, or the
// state was seen before.
enum class Outcome { passed, cut, pruned, failed };

// A departure from the discipline, where in the schedule it happened.
struct Departure {
    Finding finding;
    std::size_t events = 0;  // the events before it and its own
};

struct ScheduleRun {
    Outcome outcome = Outcome::failed;
    FindingKind kind = FindingKind::explorer_error;  // when failed
    std::string words;                               // what went wrong, when failed
    std::vector<Departure> departures;
    std::string setup_running;  // init_synch or end_synch, when the record ends inside it
    std::vector<StepRecord> steps;
    std::vector<Event> events;  // in the order they happened
    std::vector<std::pair<std::string, std::size_t>> states;
    std::vector<std::string> reported;
    std::array<uint64_t, role_rule_count> rules_taken{};
};

// Reads a whole record; a record without its outcome line is a failure that
// says so (a crash, unless the caller knows better).
ScheduleRun parse_schedule_record(const std::string &text);

}  // namespace pellmar::explore::engine

#endif
