// SPDX-License-Identifier: MIT
// A schedule's worker as a fiber: a stack of its own, run in turn by the
// scheduler's thread. The whole schedule is then one thread, so a fork at
// any step copies it whole, with every worker where it stood, and the
// search can go on from there down each way without running the steps
// before it again.
//
// What the monitor keeps thread-local is each worker's own as it would be
// in a thread: the program's block of thread-local data is swapped with the
// fiber's copy at every switch (the explorer keeps none of its own there),
// and so is errno.
#ifndef PELLMAR_SCHEDULES_WORKER_FIBER_H
#define PELLMAR_SCHEDULES_WORKER_FIBER_H

#include <ucontext.h>

#include <cstddef>
#include <vector>

namespace pellmar::explore::engine {

// Whether `address` lies in the program's block of thread-local data or in
// errno: the same addresses in every worker, each with contents of its own.
bool in_thread_data(const void *address);

class WorkerFiber {
public:
    // Makes the fiber, which will call entry(argument) when first resumed;
    // false when its stack cannot be had.
    bool prepare(void (*entry)(int), int argument);
    // From the scheduler: runs the fiber until it yields or leaves.
    void resume();
    // From the fiber: back to the scheduler, until resumed.
    void yield();
    // From the fiber, for the last time.
    [[noreturn]] void leave();
    // Whether `address` is below its stack (in the guard page under it, or
    // further down, where a large frame jumps past the guard): a fault there,
    // or with the stack pointer there, is its stack overflowing.
    bool below_stack(const void *address) const;
    // Its thread-local block, while it does not run.
    const std::vector<unsigned char> &thread_data() const { return thread_data_; }

private:
    ucontext_t context_{};
    const char *guard_ = nullptr;
    std::vector<unsigned char> thread_data_;  // its thread-local block while it does not run
    int errno_ = 0;  // its errno while it does not run, the C library's being one for the thread
};

}  // namespace pellmar::explore::engine

#endif
