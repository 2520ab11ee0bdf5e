// SPDX-License-Identifier: MIT
// A worker whose stack overflows is named as such: a fault below the running
// worker's stack, or with its stack pointer there, ends its schedule as a crash in those words ("the
// stack of producer 0 overflowed in simulate_put_with_synch"), where any
// other fault ends it with its signal, as before.
#ifndef PELLMAR_SCHEDULES_STACK_OVERFLOW_H
#define PELLMAR_SCHEDULES_STACK_OVERFLOW_H

namespace pellmar::explore::engine {

// Sets the handler of SIGSEGV on a stack of its own, once for the process
// and the ones forked from it.
void watch_for_stack_overflow();

}  // namespace pellmar::explore::engine

#endif
