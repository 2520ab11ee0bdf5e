// SPDX-License-Identifier: MIT
// The monitor's private state, read where the compiled object keeps it.
//
// `count` and `buffer_size_save` have internal linkage in pellmar.cpp, so no
// declaration can reach them; their addresses are found by name in this
// program's own symbol table, which keeps local symbols unless stripped.
#ifndef PELLMAR_SCHEDULES_MONITOR_GLOBALS_H
#define PELLMAR_SCHEDULES_MONITOR_GLOBALS_H

#include <cstdint>
#include <string>

namespace schedules {

struct MonitorGlobals {
    const volatile int32_t *count = nullptr;
    const volatile int32_t *capacity = nullptr;  // buffer_size_save
};

// Finds both in /proc/self/exe; on failure, leaves them null and says why in
// `why`.
MonitorGlobals find_monitor_globals(std::string &why);

}  // namespace schedules

#endif
