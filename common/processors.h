// SPDX-License-Identifier: MIT
// How many processors this process may run on: its affinity mask, which
// taskset and cgroups narrow, not the machine's count.
#ifndef PELLMAR_COMMON_PROCESSORS_H
#define PELLMAR_COMMON_PROCESSORS_H

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

namespace pellmar::common {

// At least 1. When the mask cannot be read (a machine of more processors
// than cpu_set_t holds), the processors online.
inline int64_t usable_processors()
{
    cpu_set_t mask;
    CPU_ZERO(&mask);
    if (sched_getaffinity(0, sizeof mask, &mask) == 0) {
        return std::max(1, CPU_COUNT(&mask));
    }
    return std::max(1L, sysconf(_SC_NPROCESSORS_ONLN));
}

}  // namespace pellmar::common

#endif
