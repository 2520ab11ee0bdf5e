// SPDX-License-Identifier: MIT
// Milliseconds of CLOCK_MONOTONIC: the clock of every process on the
// machine, so that a deadline the front end sets holds in the explorer.
#ifndef PELLMAR_EXPLORE_MONOTONIC_CLOCK_H
#define PELLMAR_EXPLORE_MONOTONIC_CLOCK_H

#include <cstdint>
#include <ctime>

namespace pellmar::explore {

inline int64_t monotonic_ms()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

}  // namespace pellmar::explore

#endif
