// SPDX-License-Identifier: MIT
// The hand-off between the scheduler and the workers' fibers: a worker hands
// its next call over and waits, the scheduler resumes it.
#include "explore/engine/hand_off.h"

#include "explore/engine/schedule_state.h"
#include "explore/engine/stack_state.h"

#include <unistd.h>

#include <cstdint>

namespace pellmar::explore::engine {

// ---- the worker's side ----------------------------------------------------

// Tells the scheduler what the calling worker does next, and waits until the
// scheduler lets it go.
void hand_over(Call call)
{
    Worker &me = schedule->workers[static_cast<std::size_t>(my_index)];
    me.call = call;
    me.state = call.kind == CallKind::finished ? ThreadState::finished : ThreadState::pending;
    handing_off = true;
    if (call.kind == CallKind::finished) {
        me.fiber.leave();
    }
    me.fiber.yield();
    handing_off = false;
    clear_dead_stack();  // the hand-off's frames are not the monitor's state
}

// ---- the scheduler's side -------------------------------------------------

// Runs worker `index`'s fiber until it comes to its next call or ends. A
// worker that does not come back hangs or spins where no schedule can reach
// it: the alarm ends the process, whose death is the finding.
void resume_worker(int index)
{
    Worker &worker = schedule->workers[static_cast<std::size_t>(index)];
    worker.state = ThreadState::running;
    my_index = index;
    handing_off = false;  // a fiber's first run does not come back through hand_over
    alarm(hand_off_bound_s);
    worker.fiber.resume();
    my_index = nobody;
}

void note_user_frame(const void *frame)
{
    if (my_index != nobody) {
        // Past the wrapper's own saved frame pointer and return address.
        me().stack_low = static_cast<const char *>(frame) + 2 * sizeof(void *);
    }
}

// The monitor's frames begin just below these two, which are never inlined
// and never jump to the operation in their own frame's place. Before the
// call the stack below is zeroed and so are the registers that the
// monitor's code saves in its frames, so that nothing of the explorer's
// own history enters the state that way.
#if defined(__x86_64__)
#define PELLMAR_STACK_POINTER(into) __asm__ volatile("mov %%rsp, %0" : "=r"(into))
#define PELLMAR_CLEAR_SAVED_REGISTERS() \
    __asm__ volatile("xor %%ebx, %%ebx\n\txor %%r12d, %%r12d\n\txor %%r13d, %%r13d\n\txor %%r14d, %%r14d\n\t" \
                     "xor %%r15d, %%r15d" ::: "rbx", "r12", "r13", "r14", "r15")
#else
#define PELLMAR_STACK_POINTER(into) ((into) = static_cast<const char *>(__builtin_frame_address(0)))
#define PELLMAR_CLEAR_SAVED_REGISTERS() static_cast<void>(0)
#endif

__attribute__((noinline)) void call_monitor(void (*operation)(int32_t), int32_t id)
{
    clear_dead_stack();
    PELLMAR_CLEAR_SAVED_REGISTERS();
    PELLMAR_STACK_POINTER(me().stack_high);
    operation(id);
    __asm__ volatile("" ::: "memory");  // no tail call
}

__attribute__((noinline)) bool call_claim(bool (*claim)(int32_t *, int32_t), int32_t *counter, int32_t limit)
{
    clear_dead_stack();
    PELLMAR_CLEAR_SAVED_REGISTERS();
    PELLMAR_STACK_POINTER(me().stack_high);
    const bool claimed = claim(counter, limit);
    __asm__ volatile("" ::: "memory");  // no tail call
    return claimed;
}

bool in_hand_off()
{
    return handing_off;
}

}  // namespace pellmar::explore::engine
