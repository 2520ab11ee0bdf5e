// SPDX-License-Identifier: MIT
// The hand-off between the scheduler and the workers' fibers: a worker hands
// its next call over and waits, the scheduler resumes it.
#include "explore/engine/hand_off.h"

#include "explore/engine/schedule_search.h"
#include "explore/engine/schedule_state.h"
#include "explore/engine/stack_state.h"
#include "explore/engine/step_watch.h"

#include <cerrno>
#include <cstdint>

namespace pellmar::explore::engine {

// ---- the worker's side ----------------------------------------------------

// Tells the scheduler what the calling worker does next, and waits until the
// scheduler lets it go.
void hand_over(Call call)
{
    Worker &me = schedule->workers[static_cast<std::size_t>(my_index)];
    const int monitor_errno = errno;  // as the monitor left it: the hand-off's calls are not its
    me.call = call;
    me.state = call.kind == CallKind::finished ? ThreadState::finished : ThreadState::pending;
    handing_off = true;
    if (call.kind == CallKind::finished) {
        me.fiber.leave();
    }
    me.fiber.yield();
    handing_off = false;
    errno = monitor_errno;
    clear_dead_stack();  // the hand-off's frames are not the monitor's state
}

// ---- the scheduler's side -------------------------------------------------

// Runs worker `index`'s fiber until it comes to its next call or ends. A
// worker that does not come back hangs or spins where no schedule can reach
// it: the step watch (step_watch.h) kills the process, whose death is the
// finding.
void resume_worker(int index)
{
    Worker &worker = schedule->workers[static_cast<std::size_t>(index)];
    worker.state = ThreadState::running;
    my_index = index;
    handing_off = false;  // a fiber's first run does not come back through hand_over
    watch::step_starts();
    worker.fiber.resume();
    my_index = nobody;
}

}  // namespace pellmar::explore::engine
