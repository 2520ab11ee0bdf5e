// SPDX-License-Identifier: MIT
// Why a schedule failed, from the schedule itself: for the finding's kind,
// the facts that led to it, each a step of the schedule with its line in
// the user's code, the steps that caused it and the one that shows it, and,
// where the facts are those of one of the classic mistakes of the gallery
// (docs/mistakes.md), that mistake. A match states what the schedule shows,
// never a guess: where nothing matches, no mistake is named.
#ifndef PELLMAR_EXPLORE_FAILURE_CAUSE_H
#define PELLMAR_EXPLORE_FAILURE_CAUSE_H

#include "explore/engine/schedule_order.h"
#include "explore/engine/schedule_record.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pellmar::explore {

// The gallery's mistakes, in its order.
enum class Mistake {
    wait_under_if,             // 1. `if` for `while`
    wrong_condition_variable,  // 2. The wrong condition variable
    dropped_signal,            // 3. A dropped signal
    signal_when_not_full,      // 4. A signal only when the buffer stops being full
    signal_when_not_empty,     // 5. A signal only when the buffer stops being empty
    unlocked_claim,            // 6. An unlocked claim
    change_after_unlock,       // 7. The count changed after the unlock
    action_without_lock,       // 8. A buffer action without the lock
    give_up,                   // 9. A get that gives up
    spin,                      // 10. A wait by spinning on the lock
};

inline constexpr std::size_t mistake_count = 10;

struct GalleryEntry {
    std::string_view title;   // the section's title: "`if` for `while`"
    std::string_view anchor;  // its anchor in docs/mistakes.md: "1-if-for-while"
};

const GalleryEntry &gallery_entry(Mistake mistake);

struct CauseFact {
    std::string words;               // one sentence, naming its steps and their lines
    std::vector<std::size_t> steps;  // the steps it is about, from 0
};

struct FailureCause {
    std::vector<CauseFact> facts;
    std::vector<std::size_t> cause_steps;     // from 0, in order
    std::optional<std::size_t> symptom_step;  // the step that shows the fault, from 0
    std::optional<Mistake> mistake;
};

FailureCause cause_of(const engine::ScheduleRun &run, const engine::Configuration &configuration);

// "step 12 (my_monitor.c:41)": a step by its number from 1 and, where known,
// its place in the user's code.
std::string step_named(const engine::ScheduleRun &run, std::size_t step);

}  // namespace pellmar::explore

#endif
