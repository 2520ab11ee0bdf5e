// SPDX-License-Identifier: MIT
// Running a piece of a test on a thread kept to fewer processors, as taskset
// keeps a process: the thread's mask is its own (the test's other threads
// keep theirs) and passes to the processes it starts.
#ifndef PELLMAR_TESTS_KEPT_TO_PROCESSORS_H
#define PELLMAR_TESTS_KEPT_TO_PROCESSORS_H

#include <functional>
#include <thread>

#include <sched.h>

namespace pellmar_test {

// Runs `body` on a thread of its own kept to the first `processors` of
// those this process may use; false, without running it, when the mask has
// fewer or cannot be set.
inline bool on_a_thread_kept_to(int processors, const std::function<void()> &body)
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0 || CPU_COUNT(&allowed) < processors) {
        return false;
    }
    cpu_set_t kept;
    CPU_ZERO(&kept);
    for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < processors; ++cpu) {
        if (CPU_ISSET(cpu, &allowed)) {
            CPU_SET(cpu, &kept);
            ++taken;
        }
    }
    bool kept_to_them = false;
    std::thread thread([&] {
        kept_to_them = sched_setaffinity(0, sizeof kept, &kept) == 0;
        if (kept_to_them) {
            body();
        }
    });
    thread.join();
    return kept_to_them;
}

}  // namespace pellmar_test

#endif
