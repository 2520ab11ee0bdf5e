// SPDX-License-Identifier: MIT
#include "explore/engine/finding.h"

#include <array>
#include <utility>

namespace pellmar::explore::engine {

namespace {

// Turns finding kinds into text and back. One table pairs each kind with its word and both lookups
// scan it from the top, so the two directions agree as long as every kind and every word is listed
// once. The array's size is finding_kind_count: a row too many does not compile, but a row too few
// leaves a last row with the first kind and an empty word. Headlines come from a separate switch.
constexpr std::array<std::pair<FindingKind, std::string_view>, finding_kind_count> words{{
    {FindingKind::count_out_of_range, "count-out-of-range"},
    {FindingKind::item_lost, "item-lost"},
    {FindingKind::item_twice, "item-twice"},
    {FindingKind::wrong_id, "wrong-id"},
    {FindingKind::deadlock, "deadlock"},
    {FindingKind::busy_wait, "busy-wait"},
    {FindingKind::data_race, "data-race"},
    {FindingKind::unlocked_buffer_action, "unlocked-buffer-action"},
    {FindingKind::lock_misuse, "lock-misuse"},
    {FindingKind::setup_fault, "setup-fault"},
    {FindingKind::crash, "crash"},
    {FindingKind::endless, "endless"},
    {FindingKind::hang, "hang"},
    {FindingKind::uncontrolled_call, "uncontrolled-call"},
    {FindingKind::unexplored_order, "unexplored-order"},
    {FindingKind::explorer_error, "explorer-error"},
    {FindingKind::abstraction, "abstraction"},
    {FindingKind::broadcast, "broadcast"},
    {FindingKind::signal_count, "signal-count"},
    {FindingKind::signal_after_unlock, "signal-after-unlock"},
    {FindingKind::signal_before_buffer_action, "signal-before-buffer-action"},
    {FindingKind::signal_own_side, "signal-own-side"},
    {FindingKind::both_locks_held, "both-locks-held"},
    {FindingKind::claim_under_monitor_lock, "claim-under-monitor-lock"},
}};

}  // namespace

std::string_view word_of(FindingKind kind)
{
    for (const auto &[each, word] : words) {
        if (each == kind) {
            return word;
        }
    }
    // Reached only for a value that has no row in the table.
    return "explorer-error";
}

std::optional<FindingKind> kind_of_word(std::string_view word)
{
    // The match is exact: "deadlock" gives its kind, while "Deadlock" or "deadlock: " gives
    // nullopt.
    for (const auto &[each, text] : words) {
        if (text == word) {
            return each;
        }
    }
    return std::nullopt;
}

std::string endless_words(std::size_t steps)
{
    return "a schedule ran past " + std::to_string(steps) + " steps without finishing";
}

std::string_view headline_of(FindingKind kind)
{
    switch (kind) {
        case FindingKind::item_lost:
            return "an item is lost: ";
        case FindingKind::item_twice:
            return "an item is made twice: ";
        case FindingKind::deadlock:
            return "deadlock: ";
        case FindingKind::crash:
            return "the monitor crashed: ";
        case FindingKind::hang:
            return "the monitor hangs: ";
        case FindingKind::abstraction:
            return "outside the proof's abstraction: ";
        // The empty view lets the result be put before any finding's words without a test; a new
        // kind lands here until it gets a case.
        default:
            return "";
    }
}

}  // namespace pellmar::explore::engine
