// SPDX-License-Identifier: MIT
#include "explore/explorer/failure_cause.h"

#include "common/escaped_text.h"
#include "explore/explorer/schedule_events.h"

#include <algorithm>
#include <array>
#include <set>

namespace pellmar::explore {

namespace {

using engine::Act;
using engine::Event;
using engine::EventThread;
using engine::FindingKind;
using engine::is_signal;
using engine::ScheduleRun;
using engine::ThreadRole;

// gallery_entry indexes this table with the number behind a Mistake, so the rows must stand in the
// order of that enumeration. A row moved or swapped here still compiles, but pairs a mistake with
// another's entry.
constexpr std::array<GalleryEntry, mistake_count> gallery{{
    {"`if` for `while`", "1-if-for-while"},
    {"The wrong condition variable", "2-the-wrong-condition-variable"},
    {"A dropped signal", "3-a-dropped-signal"},
    {"A signal only when the buffer stops being full", "4-a-signal-only-when-the-buffer-stops-being-full"},
    {"A signal only when the buffer stops being empty", "5-a-signal-only-when-the-buffer-stops-being-empty"},
    {"An unlocked claim", "6-an-unlocked-claim"},
    {"The count changed after the unlock", "7-the-count-changed-after-the-unlock"},
    {"A buffer action without the lock", "8-a-buffer-action-without-the-lock"},
    {"A get that gives up", "9-a-get-that-gives-up"},
    {"A wait by spinning on the lock", "10-a-wait-by-spinning-on-the-lock"},
}};

// The schedule and the questions every kind of finding asks of it.
class Schedule {
public:
    // Keeps references and copies nothing, so the run and the configuration must outlive the
    // object. cause_of meets this by building it on its own stack from its two parameters.
    Schedule(const ScheduleRun &run, const engine::Configuration &configuration)
        : run_(run), configuration_(configuration)
    {
    }

    // Steps are indices from 0 into the run's events, with no range check here. The functions
    // below that take size() - 1 as the last step rely on cause_of having turned away a run
    // without events.
    const Event &at(std::size_t step) const { return run_.events[step]; }
    std::size_t size() const { return run_.events.size(); }
    int32_t capacity() const { return configuration_.capacity; }
    // Takes an index from 0 and gives the words a reader sees, where step_named counts from 1.
    std::string step(std::size_t index) const { return step_named(run_, index); }

    // The step of `thread`'s before `end` that `accept` takes, the latest
    // first; none when there is none.
    template <typename Accept>
    std::optional<std::size_t> last_of(const EventThread &thread, std::size_t end, Accept accept) const
    {
        // `end` itself is left out, and an `end` beyond the schedule is cut back to its size. The
        // condition tests the index before lowering it, so the body sees end - 1 down to 0 and the
        // unsigned index does not wrap inside the loop.
        for (std::size_t index = std::min(end, size()); index-- > 0;) {
            if (at(index).thread == thread && accept(at(index))) {
                return index;
            }
        }
        return std::nullopt;
    }

    // The first step of `thread`'s from `from` on that `accept` takes.
    template <typename Accept>
    std::optional<std::size_t> next_of(const EventThread &thread, std::size_t from, Accept accept) const
    {
        // `from` itself is included, unlike `end` in last_of. A `from` at or past the end of the
        // schedule gives none.
        for (std::size_t index = from; index < size(); ++index) {
            if (at(index).thread == thread && accept(at(index))) {
                return index;
            }
        }
        return std::nullopt;
    }

    // Where `thread`'s put or get that step `index` belongs to began: just
    // after its latest claim.
    std::size_t operation_start(const EventThread &thread, std::size_t index) const
    {
        // The search stops short of `index`, so a claim at that very step does not count as its
        // own beginning. With the thread's latest claim at index 4, the operation starts at 5.
        const auto claim =
            last_of(thread, index, [](const Event &event) { return event.act == Act::claims; });
        // Without a claim the operation reaches back to the schedule's first step. A claim at
        // index 0 gives 1, so 0 means that no claim was found.
        return claim ? *claim + 1 : 0;
    }

    // The count in the buffer before step `index`.
    int32_t count_before(std::size_t index) const
    {
        // A buffer action's event carries the count it left, so the nearest one before `index`, by
        // whichever thread, gives the count that still held there.
        for (std::size_t earlier = index; earlier-- > 0;) {
            if (engine::changes_buffer(at(earlier))) {
                return at(earlier).count.value_or(0);
            }
        }
        // Nothing has changed the buffer yet, and the buffer starts empty.
        return 0;
    }

    // The locks `thread` holds just before step `index`.
    std::vector<std::string> locks_held(const EventThread &thread, std::size_t index) const
    {
        // Worked out again from the first step on each call, by replaying the thread's own events.
        // Step `index` is not replayed: a lock taken by that very step is not in the answer, and
        // one released by it still is.
        std::vector<std::string> held;
        for (std::size_t step = 0; step < std::min(index, size()); ++step) {
            const Event &event = at(step);
            if (!(event.thread == thread)) {
                continue;
            }
            // A relock after a wait has to count as taking a lock here, because the wait below
            // empties the list and nothing else would put the lock back.
            if (engine::takes_a_lock(event.act)) {
                held.push_back(event.object);
            } else if (event.act == Act::releases) {
                // Removes the lock by its name, wherever it stands in the list, so locks may be
                // released in another order than they were taken.
                held.erase(std::remove(held.begin(), held.end(), event.object), held.end());
            } else if (event.act == Act::waits) {
                held.clear();  // a wait lets its lock go; its relock is a step of its own
            }
        }
        return held;
    }

    // Whether any step is a wait on `condition` by a thread of `role`.
    bool waited_on_by(const std::string &condition, ThreadRole role) const
    {
        // Looks at the whole schedule, before and after the step in question: which side a
        // condition variable serves is judged from who waits on it, not from its name.
        return std::any_of(run_.events.begin(), run_.events.end(), [&](const Event &event) {
            return event.act == Act::waits && event.object == condition && event.thread.role == role;
        });
    }

private:
    const ScheduleRun &run_;
    const engine::Configuration &configuration_;
};

ThreadRole other_side(ThreadRole role)
{
    // Whatever is not a producer is answered with producer, the main thread included.
    // explain_deadlock leaves main out before a waiter's role comes here.
    return role == ThreadRole::producer ? ThreadRole::consumer : ThreadRole::producer;
}

std::string operation_of(ThreadRole role)
{
    return role == ThreadRole::producer ? "put" : "get";
}

// Joins names as a sentence does: "a", "a and b", "a, b and c". No names give an empty string, so
// callers that need a word for that case supply it themselves, as locks_words does.
std::string listed(const std::vector<std::string> &names)
{
    std::string words;
    for (std::size_t index = 0; index < names.size(); ++index) {
        words += index == 0 ? "" : index + 1 == names.size() ? " and " : ", ";
        words += names[index];
    }
    return words;
}

// Starts with its own space so that it can be appended to a sentence as it is, and is empty when
// the event has no known place or the place no function name.
std::string in_function(const Event &event)
{
    return event.place && !event.place->function.empty() ? " in " + event.place->function : std::string();
}

// Records a fact and makes its steps causes too. Several facts may name the same step, so each
// goes into cause_steps once, in the order of the telling; cause_of sorts them afterwards.
void add(FailureCause &cause, std::string words, std::vector<std::size_t> steps)
{
    for (const std::size_t step : steps) {
        if (std::find(cause.cause_steps.begin(), cause.cause_steps.end(), step) == cause.cause_steps.end()) {
            cause.cause_steps.push_back(step);
        }
    }
    // The move comes last because the loop above still reads the steps.
    cause.facts.push_back(CauseFact{std::move(words), std::move(steps)});
}

// A fact without a cause step of its own: context for the others.
void note(FailureCause &cause, std::string words, std::vector<std::size_t> steps = {})
{
    cause.facts.push_back(CauseFact{std::move(words), std::move(steps)});
}

// ---- a thread left waiting --------------------------------------------------

// The other side's put or get that changed the buffer at step `action` after
// `waiter` began to wait, and what it signalled before it let the monitor go.
struct LaterOperation {
    std::size_t action = 0;
    std::optional<std::size_t> signal;   // its first signal or broadcast
    std::optional<std::size_t> release;  // where it let the monitor go
};

// Follows one thread from its buffer action to the point where it lets the monitor go or its next
// operation begins. Other threads' events in between are passed over, since they are interleaved
// with this one's.
LaterOperation operation_after(const Schedule &schedule, std::size_t action)
{
    LaterOperation operation{action, std::nullopt, std::nullopt};
    const EventThread &thread = schedule.at(action).thread;
    for (std::size_t index = action + 1; index < schedule.size(); ++index) {
        const Event &event = schedule.at(index);
        if (!(event.thread == thread)) {
            continue;
        }
        // The first signal is kept and later ones of the same operation are ignored, so the
        // callers judge the operation by that one.
        if (is_signal(event.act) && !operation.signal) {
            operation.signal = index;
        }
        // Any of these ends the operation: an unlock, a wait (which gives the lock up), the claim
        // of the next item, or finding none left. The signal is tested before this, so one counts
        // when it comes ahead of the ending step.
        if (event.act == Act::releases || event.act == Act::waits || event.act == Act::claims ||
            event.act == Act::finds_none) {
            operation.release = index;
            break;
        }
    }
    return operation;
}

// Another put or get of the same side that did signal `condition`, and the
// count its buffer action left.
std::optional<LaterOperation> signalling_operation(const Schedule &schedule, ThreadRole side,
                                                   const std::string &condition)
{
    // Searches from the schedule's first step, not from the wait being explained, because an
    // operation before the wait is just as good a comparison. The first that matches is returned.
    for (std::size_t index = 0; index < schedule.size(); ++index) {
        if (schedule.at(index).thread.role == side && engine::changes_buffer(schedule.at(index))) {
            const LaterOperation operation = operation_after(schedule, index);
            if (operation.signal && schedule.at(*operation.signal).object == condition) {
                return operation;
            }
        }
    }
    return std::nullopt;
}

// A put that left the buffer at `after` (or a get at `after`) crossed the
// boundary its side's waiters wait on: empty to one item, full to one room.
bool crossed_boundary(const Schedule &schedule, ThreadRole side, int32_t before)
{
    // Judged by the count before the action. With capacity 2, a put that finds 0 crosses and one
    // that finds 1 does not; a get that finds 2 crosses and one that finds 1 does not.
    return side == ThreadRole::producer ? before == 0 : before == schedule.capacity();
}

// Tells of the silent put or get first, then looks for one of the same side that did signal the
// condition. The difference between the two is what points to a mistake; without a clear
// difference the facts stand and the mistake is left as it was.
void explain_unsignalled(const Schedule &schedule, const LaterOperation &operation,
                         const std::string &condition, FailureCause &cause)
{
    const Event &action = schedule.at(operation.action);
    const ThreadRole side = action.thread.role;
    std::string words = engine::name_of(action.thread) + "'s " + operation_of(side) + " at " +
                        schedule.step(operation.action) + " left the count at " +
                        std::to_string(action.count.value_or(0));
    if (operation.release) {
        words += " and let " + schedule.at(*operation.release).object + " go at " +
                 schedule.step(*operation.release);
    }
    // A signal that was not sent has no step of its own, so the buffer action it should have
    // followed stands as the cause.
    add(cause, words + " without signalling " + condition, {operation.action});
    const std::optional<LaterOperation> signalled = signalling_operation(schedule, side, condition);
    if (!signalled) {
        // Separates a side that signals nothing at all in this schedule from one that signals some
        // other condition variable. The first is put down as a dropped signal; for the second no
        // mistake is set here.
        bool signals_elsewhere = false;
        for (std::size_t index = 0; index < schedule.size(); ++index) {
            signals_elsewhere = signals_elsewhere ||
                                (is_signal(schedule.at(index).act) && schedule.at(index).thread.role == side);
        }
        note(cause, "no " + operation_of(side) + " of this schedule signals " + condition);
        if (!signals_elsewhere) {
            cause.mistake = Mistake::dropped_signal;
        }
        return;
    }
    const int32_t before_signalled = schedule.count_before(signalled->action);
    const int32_t before_unsignalled = schedule.count_before(operation.action);
    note(cause,
         "the " + operation_of(side) + " at " + schedule.step(signalled->action) + " signalled " + condition +
             " when it took the count from " + std::to_string(before_signalled) + " to " +
             std::to_string(schedule.at(signalled->action).count.value_or(0)) + "; the one at " +
             schedule.step(operation.action) + ", from " + std::to_string(before_unsignalled) + ", did not",
         {signalled->action, operation.action});
    // The pattern wanted is a signal at the boundary and silence away from it. With capacity 2, a
    // put from 0 to 1 that signalled and a put from 1 to 2 that did not give
    // signal_when_not_empty. If both crossed, or neither did, the boundary does not explain the
    // silence.
    if (crossed_boundary(schedule, side, before_signalled) &&
        !crossed_boundary(schedule, side, before_unsignalled)) {
        cause.mistake =
            side == ThreadRole::producer ? Mistake::signal_when_not_empty : Mistake::signal_when_not_full;
    }
}

// Needs an operation whose signal is set, since it is dereferenced at once; explain_stranded tests
// that before it calls.
void explain_wrong_signal(const Schedule &schedule, const LaterOperation &operation,
                          const std::string &condition, FailureCause &cause)
{
    const Event &signal = schedule.at(*operation.signal);
    const ThreadRole side = signal.thread.role;
    const bool own_side = schedule.waited_on_by(signal.object, side);
    // The two parts join in either case: ", on which nobody waited: the condition variable that
    // producers wait on" when the signal woke nobody, and ", the condition variable that producers
    // wait on" when it woke someone.
    std::string whose = signal.woken.empty() ? ", on which nobody waited" : "";
    if (own_side) {
        whose += std::string(whose.empty() ? ", " : ": ") + "the condition variable that " +
                 (side == ThreadRole::producer ? "producers" : "consumers") + " wait on";
    }
    add(cause,
        engine::name_of(signal.thread) + "'s signal at " + schedule.step(*operation.signal) + " went to " +
            signal.object + whose + ", not to " + condition,
        {*operation.signal});
    // A signal to a variable that its own side waits on, or that nobody of the other side waits
    // on, is misdirected. When just the other side waits on it, the monitor may well use several
    // variables for that side, so the fact is given without a mistake.
    if (own_side || !schedule.waited_on_by(signal.object, other_side(side))) {
        cause.mistake = Mistake::wrong_condition_variable;
    }
}

// Where each thread of `side` ended, when none of them came to wake `waiter`.
void explain_no_operation(const Schedule &schedule, ThreadRole side, FailureCause &cause)
{
    std::vector<std::string> ends;
    std::set<std::string> seen;
    // Walking backwards, the first event met for a thread is its last, and the set makes the
    // thread's earlier ones pass. A thread without any event in the schedule is not listed.
    for (std::size_t index = schedule.size(); index-- > 0;) {
        const Event &event = schedule.at(index);
        if (event.thread.role != side || !seen.insert(engine::name_of(event.thread)).second) {
            continue;
        }
        ends.push_back(engine::name_of(event.thread) +
                       (event.act == Act::waits ? " waits on " + event.object : "'s last step is") + " at " +
                       schedule.step(index));
    }
    note(cause, "no " + operation_of(side) + " came after it: " + listed(ends));
}

// `wait` must be the thread's last step, as explain_deadlock ensures. The facts are told in order:
// the wait, the signals that later came to its condition variable, then what each later put or get
// of the other side did about it.
void explain_stranded(const Schedule &schedule, std::size_t wait, FailureCause &cause)
{
    const Event &waiter = schedule.at(wait);
    const std::string &condition = waiter.object;
    std::vector<std::size_t> signals;
    for (std::size_t index = wait + 1; index < schedule.size(); ++index) {
        if (is_signal(schedule.at(index).act) && schedule.at(index).object == condition) {
            signals.push_back(index);
        }
    }
    note(cause,
         engine::name_of(waiter.thread) + " waits on " + condition + " from " + schedule.step(wait) +
             (signals.empty() ? "; no signal on " + condition + " came after it" : ""),
         {wait});
    // The waiter takes no step after its wait, so showing whom each of these signals woke tells
    // where a signal meant for it went.
    for (const std::size_t signal : signals) {
        std::vector<std::string> woken;
        for (const EventThread &thread : schedule.at(signal).woken) {
            woken.push_back(engine::name_of(thread));
        }
        note(cause,
             engine::name_of(schedule.at(signal).thread) + "'s signal at " + schedule.step(signal) +
                 (woken.empty() ? " woke nobody" : " woke " + listed(woken)),
             {signal});
    }
    // A waiting consumer needs a put and a waiting producer a get, so the operations of the
    // opposite side are the ones that owed it a signal.
    const ThreadRole side = other_side(waiter.thread.role);
    bool any = false;
    bool explained = false;
    std::vector<std::string> unsignalled;  // the puts or gets after the first that did not signal either
    for (std::size_t index = wait + 1; index < schedule.size(); ++index) {
        if (schedule.at(index).thread.role != side || !engine::changes_buffer(schedule.at(index))) {
            continue;
        }
        const LaterOperation operation = operation_after(schedule, index);
        // An operation whose first signal went to the right condition matches none of the three
        // branches and leaves `any` set alone. Of the silent ones the first is explained in full,
        // and the rest are gathered for one closing sentence.
        if (operation.signal && schedule.at(*operation.signal).object != condition) {
            explain_wrong_signal(schedule, operation, condition, cause);
        } else if (!operation.signal && !explained) {
            explain_unsignalled(schedule, operation, condition, cause);
            explained = true;
        } else if (!operation.signal) {
            // Kept as the number a reader sees, one more than the index, because the sentence
            // below lists bare numbers without source places.
            unsignalled.push_back(std::to_string(index + 1));
        }
        any = true;
    }
    if (!unsignalled.empty()) {
        note(cause, "nor did the " + operation_of(side) +
                        (unsignalled.size() == 1 ? " at step " : "s at steps ") + listed(unsignalled));
    }
    if (!any) {
        explain_no_operation(schedule, side, cause);
    }
}

// Each thread left waiting, in the order they began to wait.
void explain_deadlock(const Schedule &schedule, FailureCause &cause)
{
    std::set<std::string> seen;
    std::vector<std::size_t> waits;
    // Read from the end, so that each thread is judged by its last step alone: a wait there means
    // that it was left waiting, while a wait followed by further steps does not count. The main
    // thread is not part of the buffer's traffic and is passed over.
    for (std::size_t index = schedule.size(); index-- > 0;) {
        const Event &event = schedule.at(index);
        if (event.thread.role == ThreadRole::main || !seen.insert(engine::name_of(event.thread)).second) {
            continue;
        }
        if (event.act == Act::waits) {
            waits.push_back(index);
        }
    }
    // The backward walk found the latest wait first; sorting by index restores the order in which
    // they began.
    std::sort(waits.begin(), waits.end());
    for (const std::size_t wait : waits) {
        explain_stranded(schedule, wait, cause);
    }
}

// ---- a count out of range ---------------------------------------------------

void explain_count(const Schedule &schedule, FailureCause &cause)
{
    // The run stops at the buffer action that broke the range, so the symptom is the last event.
    const std::size_t symptom = schedule.size() - 1;
    const Event &action = schedule.at(symptom);
    const EventThread &thread = action.thread;
    const std::string who = engine::name_of(thread);
    const std::string operation = operation_of(thread.role);
    const std::size_t start = schedule.operation_start(thread, symptom);
    const auto wait =
        schedule.last_of(thread, symptom, [](const Event &event) { return event.act == Act::waits; });
    // A wait from before `start` belongs to an earlier put or get. With the latest claim at index
    // 9 the operation starts at 10, and a wait at 4 says nothing about it: this operation did not
    // wait at all.
    if (!wait || *wait < start) {
        add(cause,
            who + "'s " + operation + " at " + schedule.step(symptom) + " found the count at " +
                std::to_string(schedule.count_before(symptom)) + " and went on without waiting",
            {symptom});
        return;
    }
    note(cause,
         who + " waited on " + schedule.at(*wait).object + " at " + schedule.step(*wait) +
             " with the count at " + std::to_string(schedule.at(*wait).count.value_or(0)),
         {*wait});
    // `wait` is the thread's latest before the symptom, so the first wake-up and the first relock
    // after it belong to that same wait.
    const auto woken =
        schedule.next_of(thread, *wait + 1, [](const Event &event) { return engine::is_wake_up(event.act); });
    const auto relock =
        schedule.next_of(thread, *wait + 1, [](const Event &event) { return event.act == Act::holds_again; });
    if (!woken || !relock) {
        return;
    }
    std::vector<std::size_t> steps{*wait, *woken};
    if (schedule.at(*woken).act == Act::woken_spurious) {
        note(cause, "it was woken at " + schedule.step(*woken) + " without a signal, which POSIX allows",
             {*woken});
    } else {
        // Goes back from the wake-up to the nearest signal that lists this thread among those it
        // woke; a signal that woke others is passed by.
        for (std::size_t index = *woken; index-- > 0;) {
            const Event &signal = schedule.at(index);
            if (is_signal(signal.act) &&
                std::find(signal.woken.begin(), signal.woken.end(), thread) != signal.woken.end()) {
                note(cause,
                     engine::name_of(signal.thread) + "'s signal at " + schedule.step(index) + " woke it",
                     {index});
                break;
            }
        }
        // Between being woken and holding the lock again the thread runs nothing, and others may
        // take the item or the room it was woken for. These steps show why a signal sent in good
        // order still leaves the count unfit.
        for (std::size_t index = *woken + 1; index < *relock; ++index) {
            if (engine::changes_buffer(schedule.at(index))) {
                note(cause,
                     "before it had its lock back, " + engine::name_of(schedule.at(index).thread) +
                         " changed the "
                         "count at " +
                         schedule.step(index) + " to " + std::to_string(schedule.at(index).count.value_or(0)),
                     {index});
            }
        }
    }
    // The count as the thread found it on return from its wait. With capacity 1, a producer that
    // finds 1 still has no room, and a consumer that finds 0 still has no item.
    const int32_t count = schedule.at(*relock).count.value_or(0);
    const bool still_blocked =
        thread.role == ThreadRole::producer ? count >= schedule.capacity() : count <= 0;
    add(cause,
        "it holds " + schedule.at(*relock).object + " again at " + schedule.step(*relock) +
            " with the count at " + std::to_string(count) + ", and the " + operation +
            " went on after its wait at " + schedule.step(*wait) + " without testing the count again",
        steps);
    // This rewrites the fact that add has just pushed, so nothing may add or note another between
    // the two statements. cause_steps keeps the wait and the wake-up.
    cause.facts.back().steps = {*wait, *relock};  // the steps it names; the wait and the wake-up caused it
    // Had the count been fit again at the relock, going on without a test would not be what broke
    // the range in this schedule, so no mistake is named.
    if (still_blocked) {
        cause.mistake = Mistake::wait_under_if;
    }
}

// ---- a data race ------------------------------------------------------------

std::string locks_words(const std::vector<std::string> &locks)
{
    return locks.empty() ? "no lock" : listed(locks);
}

// The monitor lock that `thread` let go before step `index` in the same
// operation, having held it for a buffer action: a change made after the
// unlock.
std::optional<std::size_t> release_before(const Schedule &schedule, const EventThread &thread,
                                          std::size_t index)
{
    const std::size_t start = schedule.operation_start(thread, index);
    const auto action = schedule.last_of(thread, index, engine::changes_buffer);
    // The buffer action must belong to the operation that the access is in; one from an earlier
    // put or get says nothing about this unlock.
    if (!action || *action < start) {
        return std::nullopt;
    }
    const auto release =
        schedule.next_of(thread, *action, [](const Event &event) { return event.act == Act::releases; });
    // With the buffer action at index 12 and the unlock at 14, an access at 16 gives 14, while an
    // access at 13 gives none because the lock was still held.
    return release && *release < index ? release : std::nullopt;
}

// The second of the two racing accesses is the schedule's last step, and the first is the one the
// run recorded. Each is told with its place and the locks then held, and the object or the unlock
// before an access decides which mistake it is.
void explain_race(const ScheduleRun &run, const Schedule &schedule, FailureCause &cause)
{
    const std::size_t later = schedule.size() - 1;
    // Without a recorded access that lies strictly before the last step there is no pair to
    // describe, and the cause stays without facts.
    if (!run.earlier_access || *run.earlier_access >= later) {
        return;
    }
    const std::size_t earlier = *run.earlier_access;
    const Event &first = schedule.at(earlier);
    const Event &second = schedule.at(later);
    const auto access = [](const Event &event) { return event.act == Act::writes ? "wrote" : "read"; };
    add(cause,
        engine::name_of(first.thread) + " " + access(first) + " " + first.object + " at " +
            schedule.step(earlier) + in_function(first) + ", holding " +
            locks_words(schedule.locks_held(first.thread, earlier)),
        {earlier});
    note(cause,
         engine::name_of(second.thread) + " " + access(second) + " it at " + schedule.step(later) +
             in_function(second) + ", holding " + locks_words(schedule.locks_held(second.thread, later)) +
             ": no lock that both held, no signal and no atomic between them orders the two",
         {later});
    // The counter is recognised by how the object's name begins, so this text has to agree with
    // the name that the events give it.
    const bool counter = first.object.starts_with("the request counter");
    const auto claims_in = [](const Event &event) {
        return event.place && event.place->function == "atomic_increment";
    };
    if (counter) {
        note(cause, first.object +
                        " is the driver's, and only the monitor's atomic_increment changes it: the claim "
                        "touched it unguarded" +
                        std::string(claims_in(first) || claims_in(second) ? " in atomic_increment" : ""));
        // Either access may be the one made in atomic_increment, so both are asked. A race on the
        // counter with neither there keeps its facts but gets no mistake.
        if (claims_in(first) || claims_in(second)) {
            cause.mistake = Mistake::unlocked_claim;
        }
        return;
    }
    // Both sides of the race are examined, since either thread, or both, may have touched the data
    // after its unlock; each that did adds its release as a cause.
    for (const std::size_t step : {earlier, later}) {
        const EventThread &thread = schedule.at(step).thread;
        if (const auto release = release_before(schedule, thread, step)) {
            add(cause,
                engine::name_of(thread) + " made that access after letting " + schedule.at(*release).object +
                    " go at " + schedule.step(*release),
                {*release});
            cause.mistake = Mistake::change_after_unlock;
        }
    }
}

// ---- the other faults -------------------------------------------------------

void explain_unlocked_action(const Schedule &schedule, FailureCause &cause)
{
    const std::size_t symptom = schedule.size() - 1;
    const EventThread &thread = schedule.at(symptom).thread;
    note(cause,
         engine::name_of(thread) + "'s buffer action at " + schedule.step(symptom) + " ran holding " +
             locks_words(schedule.locks_held(thread, symptom)),
         {symptom});
    const std::size_t start = schedule.operation_start(thread, symptom);
    const auto release =
        schedule.last_of(thread, symptom, [](const Event &event) { return event.act == Act::releases; });
    // An unlock before `start` ended an earlier operation and is no part of this one. The mistake
    // below is set either way: an action without the lock is wrong whether the lock was let go too
    // soon or not taken.
    if (release && *release >= start) {
        add(cause,
            "it let " + schedule.at(*release).object + " go at " + schedule.step(*release) + " before it",
            {*release});
    }
    cause.mistake = Mistake::action_without_lock;
}

void explain_item_lost(const Schedule &schedule, FailureCause &cause)
{
    const std::size_t last = schedule.size() - 1;
    const EventThread &thread = schedule.at(last).thread;
    // Passes last + 1 so that the last step is searched too. If that step is itself the claim, the
    // operation starts past the end, the loop below finds no waits, and the words name the claim
    // at start - 1.
    const std::size_t start = schedule.operation_start(thread, last + 1);
    std::vector<std::size_t> waits;
    for (std::size_t index = start; index < schedule.size(); ++index) {
        if (schedule.at(index).thread == thread && schedule.at(index).act == Act::waits) {
            waits.push_back(index);
        }
    }
    const std::string operation = operation_of(thread.role);
    if (waits.empty()) {
        add(cause,
            engine::name_of(thread) + "'s " + operation + " from " +
                schedule.step(start == 0 ? 0 : start - 1) + " returned without its buffer action",
            {last});
        return;
    }
    std::vector<std::string> at;
    for (const std::size_t wait : waits) {
        at.push_back(std::to_string(wait + 1));
    }
    // For waits at indices 4 and 8 this reads "waited on X 2 times (steps 5 and 9)". All of them
    // are causes, since the operation gave up after the last although it had waited.
    add(cause,
        engine::name_of(thread) + "'s " + operation + " waited on " + schedule.at(waits.back()).object + " " +
            std::to_string(waits.size()) + (waits.size() == 1 ? " time (step " : " times (steps ") +
            listed(at) + ") and returned after the last, at " + schedule.step(last) +
            ", without its buffer action",
        waits);
    cause.mistake = Mistake::give_up;
}

void explain_item_twice(const Schedule &schedule, FailureCause &cause)
{
    const std::size_t last = schedule.size() - 1;
    const EventThread &thread = schedule.at(last).thread;
    const auto first = schedule.last_of(thread, last, engine::changes_buffer);
    // The thread's previous buffer action counts when it falls in the same operation, after the
    // latest claim. One from an earlier operation was that item's own, and then nothing is added.
    if (first && *first >= schedule.operation_start(thread, last)) {
        add(cause,
            engine::name_of(thread) + "'s " + operation_of(thread.role) + " made its buffer action at " +
                schedule.step(*first) + " and again at " + schedule.step(last),
            {*first});
    }
}

// The loop's steps, each thread's lines in it, and whether it waits.
void explain_loop(const ScheduleRun &run, const Schedule &schedule, FailureCause &cause)
{
    // The loop runs from `first` up to but not including `end`. Refusing an empty or overlong one
    // keeps the indices below in range and end - 1 from wrapping.
    if (!run.loop || run.loop->end > schedule.size() || run.loop->first >= run.loop->end) {
        return;
    }
    bool waits = false;
    bool locks = false;
    std::vector<std::size_t> steps;
    for (std::size_t index = run.loop->first; index < run.loop->end; ++index) {
        const Event &event = schedule.at(index);
        steps.push_back(index);
        waits = waits || event.act == Act::waits;
        // Plain lock takes are what count here. Together with `waits` they decide below whether
        // the threads are spinning on a lock.
        locks = locks || event.act == Act::takes;
    }
    std::vector<std::string> spinners;
    std::vector<std::string> held;
    // Names are kept in the order they first appear and once each, as a thread or a lock usually
    // comes up several times in one round.
    for (const std::size_t index : steps) {
        const std::string name = engine::name_of(schedule.at(index).thread);
        if (std::find(spinners.begin(), spinners.end(), name) == spinners.end()) {
            spinners.push_back(name);
        }
        if (schedule.at(index).act == Act::takes &&
            std::find(held.begin(), held.end(), schedule.at(index).object) == held.end()) {
            held.push_back(schedule.at(index).object);
        }
    }
    add(cause,
        listed(spinners) + " can go round from " + schedule.step(run.loop->first) + " to " +
            schedule.step(run.loop->end - 1) + " for ever" +
            (held.empty() ? std::string() : ", taking and releasing " + listed(held)) +
            (waits ? "" : ", with no wait") + ": they come back to the state they began in",
        steps);
    // A loop with a wait in it, or one that takes no lock, is still told as a fact but is not put
    // down as spinning on the lock.
    if (!waits && locks) {
        cause.mistake = Mistake::spin;
    }
}

// A lock taken twice, released unheld or waited with unheld: the call that
// broke the rule is the last step; what came before it on that lock.
void explain_lock_misuse(const Schedule &schedule, FailureCause &cause)
{
    const std::size_t last = schedule.size() - 1;
    const Event &call = schedule.at(last);
    const std::string who = engine::name_of(call.thread);
    // When the offending call is a take, the rule broken is taking a lock already held, so the
    // step to show is the thread's latest taking of that same lock, whether by a plain take or
    // another event that takes_a_lock accepts.
    if (call.act == Act::takes) {
        const auto taken = schedule.last_of(call.thread, last, [&](const Event &event) {
            return engine::takes_a_lock(event.act) && event.object == call.object;
        });
        if (taken) {
            add(cause,
                who + " took " + call.object + " at " + schedule.step(*taken) +
                    " and still holds it when it takes "
                    "it again at " +
                    schedule.step(last),
                {*taken});
        }
        return;
    }
    const auto released = schedule.last_of(call.thread, last, [](const Event &event) {
        return event.act == Act::releases || event.act == Act::waits;
    });
    if (released) {
        add(cause,
            who + " let " + schedule.at(*released).object + " go at " + schedule.step(*released) +
                " and has not taken it back at " + schedule.step(last),
            {*released});
    } else {
        note(cause, who + " has held no lock before " + schedule.step(last));
    }
}

// A crash or a hang: in the thread that ran last, after its last step.
void explain_last_step(const Schedule &schedule, const char *what, FailureCause &cause)
{
    // The thread ended or hung in code between two recorded events, so the last event is the
    // nearest known place. It is the symptom step as well, which cause_of removes from the causes;
    // the fact is what remains.
    const std::size_t last = schedule.size() - 1;
    add(cause,
        engine::name_of(schedule.at(last).thread) + " " + what + " after its step at " + schedule.step(last) +
            ", before its next call to the explorer" + in_function(schedule.at(last)),
        {last});
}

}  // namespace

const GalleryEntry &gallery_entry(Mistake mistake)
{
    // Not range-checked, so the argument has to be one of the mistakes the table has a row for.
    // The table lasts as long as the program, so the reference may be kept.
    return gallery[static_cast<std::size_t>(mistake)];
}

std::string step_named(const ScheduleRun &run, std::size_t step)
{
    std::string words = "step " + std::to_string(step + 1);
    if (step < run.events.size() && run.events[step].place && !run.events[step].place->file.empty()) {
        // The user's file name as every name the tools did not make is
        // shown: a control byte in it cannot break the line.
        const engine::SourcePlace &place = *run.events[step].place;
        words += " (" + pellmar::common::escaped(place.file) + ":" + std::to_string(place.line) + ")";
    }
    return words;
}

// Picks the explanation by the kind of finding, and each one fills in the facts, the cause steps
// and, where the schedule shows it, the mistake. A caller must expect an answer with no mistake,
// and one with nothing set for a run that did not fail.
FailureCause cause_of(const ScheduleRun &run, const engine::Configuration &configuration)
{
    FailureCause cause;
    // Everything after this may take the last event to exist, and so may the functions called
    // below with their size() - 1.
    if (run.events.empty() || run.outcome != engine::Outcome::failed) {
        return cause;
    }
    const Schedule schedule(run, configuration);
    cause.symptom_step = run.events.size() - 1;
    switch (run.kind) {
        case FindingKind::deadlock:
            explain_deadlock(schedule, cause);
            break;
        case FindingKind::count_out_of_range:
            explain_count(schedule, cause);
            break;
        case FindingKind::data_race:
            explain_race(run, schedule, cause);
            break;
        case FindingKind::unlocked_buffer_action:
            explain_unlocked_action(schedule, cause);
            break;
        case FindingKind::item_lost:
            explain_item_lost(schedule, cause);
            break;
        case FindingKind::item_twice:
            explain_item_twice(schedule, cause);
            break;
        case FindingKind::busy_wait:
            explain_loop(run, schedule, cause);
            break;
        case FindingKind::lock_misuse:
            explain_lock_misuse(schedule, cause);
            break;
        case FindingKind::crash:
            explain_last_step(schedule, "died", cause);
            break;
        case FindingKind::hang:
            explain_last_step(schedule, "did not come back", cause);
            break;
        // The remaining kinds have no explanation here: they come back with the symptom step but
        // no facts.
        default:
            break;
    }
    // The symptom is reported as such, so it is not listed as its own cause, though several of the
    // functions above add it. The facts keep it among their steps.
    cause.cause_steps.erase(
        std::remove(cause.cause_steps.begin(), cause.cause_steps.end(), *cause.symptom_step),
        cause.cause_steps.end());
    // The functions above add steps in the order they tell them, which need not be the order in
    // which they ran.
    std::sort(cause.cause_steps.begin(), cause.cause_steps.end());
    return cause;
}

}  // namespace pellmar::explore
