// SPDX-License-Identifier: MIT
// The workers' delays: how long one lasts, sleeping it in full, and the timer
// slack the workers sleep with.
#ifndef PELLMAR_DRIVER_DELAY_H
#define PELLMAR_DRIVER_DELAY_H

#include "common/processors.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <ctime>

#include <sys/prctl.h>
#include <unistd.h>

namespace pellmar::driver {

// A per-item delay of 1 to `bound_ms` milliseconds, chosen by a draw of
// rand(), in microseconds. 64-bit throughout: bounds up to INT32_MAX ms give
// up to about 2.1e12 us, far past a 32-bit microsecond count.
inline int64_t item_delay_microseconds(int random_draw, int32_t bound_ms)
{
    return (static_cast<int64_t>(random_draw % bound_ms) + 1) * 1000;
}

// Sleeps at least `microseconds`, however long, and however many signals
// interrupt it: the deadline is absolute on the monotonic clock, so an
// interrupted sleep resumes towards the same end.
inline void sleep_in_full(int64_t microseconds)
{
    constexpr int64_t micros_per_second = 1000000;
    constexpr long nanos_per_second = 1000000000L;

    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += static_cast<time_t>(microseconds / micros_per_second);
    deadline.tv_nsec += static_cast<long>(microseconds % micros_per_second) * 1000L;
    if (deadline.tv_nsec >= nanos_per_second) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= nanos_per_second;
    }
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
    }
}

// The processors this process may run on: its affinity mask's count.
using common::usable_processors;

// The kernel lets a sleep run up to the thread's timer slack past its end
// (50 us by default) so as to wake several sleepers at once. With few
// workers per processor that slack is only lateness, and it is set to its
// least, 1 ns. With many, the batching saves wake-ups that the processors
// could not serve at once, and the default is kept. BENCHMARKS.md ("Timer
// slack by the number of workers") has the measurements that set the
// threshold.
inline constexpr int64_t fine_slack_workers_per_processor = 8;

// Whether `workers` sleepers are few enough on `processors` for the fine slack.
inline constexpr bool fine_timer_slack_suits(int64_t workers, int64_t processors)
{
    return workers <= fine_slack_workers_per_processor * processors;
}

// Threads inherit the slack of the thread that creates them, so this is
// called before the first worker starts.
inline void use_fine_timer_slack_for(int64_t workers)
{
    if (fine_timer_slack_suits(workers, usable_processors())) {
        prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    }
}

}  // namespace pellmar::driver

#endif
