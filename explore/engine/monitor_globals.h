// SPDX-License-Identifier: MIT
// The names that the monitor's program gives its own objects, for the words
// of a schedule: "takes monitor_mutex", "waits on not_full".
//
// The explorer never relies on a name: it tells the locks and condition
// variables apart by how they are used. A name is only what an object is
// called when the symbol table has one that starts at its address (a
// `static` object has a local symbol, kept unless the program is stripped);
// objects on the heap or inside a structure have none.
#ifndef PELLMAR_SCHEDULES_MONITOR_GLOBALS_H
#define PELLMAR_SCHEDULES_MONITOR_GLOBALS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace pellmar::explore::engine {

struct NamedObject {
    uintptr_t address = 0;
    std::string name;  // demangled, without "(anonymous namespace)::" or a ".N" suffix
    std::size_t size = 0;
};

// A monitor's own data, part of the state a search remembers.
struct DataRange {
    uintptr_t address = 0;
    std::size_t size = 0;
};

struct MonitorGlobals {
    std::vector<NamedObject> objects;  // by address
    std::vector<DataRange> monitor_data;
    // The monitor's code tries locks (pthread_mutex_trylock, mtx_trylock,
    // std::mutex::try_lock and std::lock): a release is then a choice of its
    // own, since a try sees whether the lock is still held.
    bool tries_locks = false;
};

// The data objects of /proc/self/exe; none when it cannot be read.
MonitorGlobals find_monitor_globals();

// The objects of `globals`'s program whose symbols (as the object files
// spelled them) are in `symbols`: the monitor's data. Its thread-local
// data is not among them: each worker's copy is part of its state.
void find_monitor_data(MonitorGlobals &globals, const std::vector<std::string> &symbols);

// The name of the object that starts at `address`, or "" when none does.
std::string object_name(const MonitorGlobals &globals, const void *address);

// The name of the object that holds `address`, with the offset into it
// when the address is not its start ("ring+8"), or "" when none does.
std::string containing_object_name(const MonitorGlobals &globals, const void *address);

// A symbol's name as the source spelled it: demangled, without the
// anonymous namespace and without the ".N" that a function's static gets.
std::string source_name(const char *symbol);

}  // namespace pellmar::explore::engine

#endif
