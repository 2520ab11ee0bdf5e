// SPDX-License-Identifier: MIT
// Sleep sets (Godefroid): a step already tried from a state, and independent
// of the step taken instead, would only give the same states in another
// order; it sleeps until a step that depends on it is taken.
//
// A thread's step runs from a lock (or a wake-up) to its next lock, so what
// it touches is known from the lock: the counter lock and one role's request
// counter (claims of the other role touch the other counter, and the claim is
// whole within the step: lock, test, add, unlock), or the monitor and
// everything under it. Wake-ups without a signal change the waiter only.
#ifndef PELLMAR_SCHEDULES_SLEEP_SET_H
#define PELLMAR_SCHEDULES_SLEEP_SET_H

#include <algorithm>
#include <vector>

namespace pellmar::explore::engine {

// An atomic operation may touch what any other step touches: it depends on
// every one.
enum class Footprint { producers_claim, consumers_claim, monitor, wake_up, atomic };

struct Alternative {
    int worker = -1;
    int waiter = -1;        // for a signal: the one it wakes
    bool spurious = false;  // `worker` wakes without a signal
    bool preemption = false;
    Footprint footprint = Footprint::monitor;
};

inline bool same_step(const Alternative &left, const Alternative &right)
{
    return left.worker == right.worker && left.waiter == right.waiter && left.spurious == right.spurious;
}

inline bool independent(const Alternative &left, const Alternative &right)
{
    if (left.worker == right.worker || left.footprint == Footprint::atomic ||
        right.footprint == Footprint::atomic) {
        return false;
    }
    const bool left_monitor = left.footprint == Footprint::monitor;
    const bool right_monitor = right.footprint == Footprint::monitor;
    const bool left_wake = left.footprint == Footprint::wake_up;
    const bool right_wake = right.footprint == Footprint::wake_up;
    if (left_monitor || right_monitor) {
        // Monitor steps depend on each other, and on wake-ups, whose waiter
        // a signal might have chosen; claims do not touch the monitor.
        return !(left_monitor && right_monitor) && !left_wake && !right_wake;
    }
    // Claims of one role share a counter; wake-ups touch their waiter alone.
    return left_wake || right_wake || left.footprint != right.footprint;
}

class SleepSet {
public:
    bool asleep(const Alternative &step) const
    {
        return std::any_of(sleeping_.begin(), sleeping_.end(),
                           [&](const Alternative &sleeper) { return same_step(sleeper, step); });
    }

    // After `taken`, with `tried_before` tried from the same state first.
    void advance(const std::vector<Alternative> &tried_before, const Alternative &taken)
    {
        std::vector<Alternative> next;
        for (const std::vector<Alternative> *group : {static_cast<const std::vector<Alternative> *>(&sleeping_), &tried_before}) {
            for (const Alternative &sleeper : *group) {
                if (independent(sleeper, taken) && !asleep_in(next, sleeper)) {
                    next.push_back(sleeper);
                }
            }
        }
        sleeping_ = std::move(next);
    }

private:
    static bool asleep_in(const std::vector<Alternative> &set, const Alternative &step)
    {
        return std::any_of(set.begin(), set.end(), [&](const Alternative &other) { return same_step(other, step); });
    }

    std::vector<Alternative> sleeping_;
};

}  // namespace pellmar::explore::engine

#endif
