// SPDX-License-Identifier: MIT
// The memory that the monitor's code allocates: pellmar-explore renames its
// calls of malloc, free, operator new and operator delete (and their kin)
// to the engine's twins (heap_calls.cpp), which keep every block the
// monitor holds, so that what it keeps there is part of a state as its
// globals are, and the race detector forgets a block that is freed.
#ifndef PELLMAR_SCHEDULES_MONITOR_HEAP_H
#define PELLMAR_SCHEDULES_MONITOR_HEAP_H

#include <cstddef>
#include <cstdint>
#include <map>

namespace pellmar::explore::engine {

// The blocks the monitor's code has allocated and not freed: their sizes by
// their addresses, from the program's start on (its constructors' among
// them).
const std::map<uintptr_t, std::size_t> &monitor_blocks();

}  // namespace pellmar::explore::engine

#endif
