// SPDX-License-Identifier: MIT
// Where pellmar-explore moves the monitor's constructors and destructors
// (objcopy --rename-section), so that the program does not run them before
// its main, in the process that keeps the books: the engine runs them in
// each process of the search (explore/engine/monitor_process.cpp, which
// names the same sections by their __start_ and __stop_ symbols). One with
// a priority (.init_array.00099, as the thread sanitizer's instrumentation
// adds) keeps it as the same suffix, by which the link's script orders it
// before those without, as the program's own are ordered.
#ifndef PELLMAR_EXPLORE_MONITOR_SECTIONS_H
#define PELLMAR_EXPLORE_MONITOR_SECTIONS_H

#include <array>
#include <string_view>

namespace pellmar::explore {

struct MovedSection {
    std::string_view from;
    std::string_view to;
};

inline constexpr std::array moved_sections{
    MovedSection{".init_array", "pellmar_monitor_init_array"},
    MovedSection{".fini_array", "pellmar_monitor_fini_array"},
    MovedSection{".ctors", "pellmar_monitor_ctors"},
    MovedSection{".dtors", "pellmar_monitor_dtors"},
};

// Sections that cannot be moved so: the pre-initialisers run before the C
// library is ready; the old .ctors and .dtors with a priority run in an
// order of their own.
inline constexpr std::array<std::string_view, 3> unmovable_sections{".preinit_array", ".ctors.", ".dtors."};

// The script that the link adds to its own (INSERT), which gathers each
// moved section, those with a priority first, by it, between the symbols
// by which the engine finds it (the linker makes none for a section that
// only weak references name).
#define PELLMAR_MOVED_SECTION(name)           \
    "  " name                                 \
    " : {\n"                                  \
    "    __start_" name                       \
    " = .;\n"                                 \
    "    KEEP (*(SORT_BY_INIT_PRIORITY(" name \
    ".*)))\n"                                 \
    "    KEEP (*(" name                       \
    "))\n"                                    \
    "    __stop_" name                        \
    " = .;\n"                                 \
    "  }\n"
inline constexpr std::string_view moved_sections_script =
    "SECTIONS {\n" PELLMAR_MOVED_SECTION("pellmar_monitor_init_array") PELLMAR_MOVED_SECTION(
        "pellmar_monitor_fini_array") PELLMAR_MOVED_SECTION("pellmar_monitor_ctors")
        PELLMAR_MOVED_SECTION("pellmar_monitor_dtors") "}\n"
                                                       "INSERT AFTER .fini_array;\n";
#undef PELLMAR_MOVED_SECTION

}  // namespace pellmar::explore

#endif
