// The workers' delays: how long one lasts, and sleeping it in full.
#ifndef PELLMAR_DRIVER_DELAY_H
#define PELLMAR_DRIVER_DELAY_H

#include <cerrno>
#include <cstdint>
#include <ctime>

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

#endif
