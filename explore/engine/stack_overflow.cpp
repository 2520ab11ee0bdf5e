// SPDX-License-Identifier: MIT
#include "explore/engine/stack_overflow.h"

#include "explore/engine/finding.h"
#include "explore/engine/schedule_state.h"

#include <signal.h>
#include <ucontext.h>

#include <array>
#include <string>
#include <string_view>

namespace pellmar::explore::engine {

namespace {

// The handler runs here: the worker's own stack is what overflowed.
alignas(16) std::array<char, 64 * 1024> handler_stack;  // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)

std::string_view operation_call(const Worker &worker)
{
    return worker.in_claim ? "atomic_increment" : worker.producer ? "simulate_put_with_synch" : "simulate_get_with_synch";
}

// Where the stack pointer stood at the fault, or null where that is not known.
const void *stack_pointer(void *context)
{
#if defined(__x86_64__)
    return reinterpret_cast<const void *>(static_cast<ucontext_t *>(context)->uc_mcontext.gregs[REG_RSP]);  // NOLINT
#else
    static_cast<void>(context);
    return nullptr;
#endif
}

void on_fault(int /*signal*/, siginfo_t *info, void *context)
{
    if (schedule != nullptr && my_index != nobody) {
        const Worker &running = me();
        const void *pointer = stack_pointer(context);
        if (running.fiber.below_stack(info->si_addr) || (pointer != nullptr && running.fiber.below_stack(pointer))) {
            // Ended as every failure is, the words made on the heap: a fault
            // inside the allocator could leave it locked, and then the
            // hang bound ends the schedule as a hang instead.
            fail(FindingKind::crash,
                 "the stack of " + name_of(running) + " overflowed in " + std::string(operation_call(running)));
        }
    }
    // Back to the faulting instruction with the default action, which ends
    // the process by the signal: a crash, judged as one.
}

}  // namespace

void watch_for_stack_overflow()
{
    static bool watching = false;
    if (watching) {
        return;
    }
    watching = true;
    stack_t own{};
    own.ss_sp = handler_stack.data();
    own.ss_size = handler_stack.size();
    struct sigaction action {};
    action.sa_sigaction = on_fault;
    action.sa_flags = static_cast<int>(SA_SIGINFO | SA_ONSTACK | SA_RESETHAND);
    sigemptyset(&action.sa_mask);
    if (sigaltstack(&own, nullptr) == 0) {
        sigaction(SIGSEGV, &action, nullptr);
    }
}

}  // namespace pellmar::explore::engine
