// SPDX-License-Identifier: MIT
#include "tool/monitor_program.h"

#include "system/child_process.h"
#include "system/monitor_sources.h"
#include "system/tool_run.h"

#include <sys/wait.h>

#include <array>
#include <filesystem>
#include <sstream>
#include <string_view>
#include <system_error>
#include <vector>

namespace pellmar::tool {

namespace {

namespace fs = std::filesystem;

// The first of `candidates` that exists, "" for none.
std::string first_existing(const std::vector<fs::path> &candidates)
{
    for (const fs::path &candidate : candidates) {
        std::error_code error;
        if (fs::exists(candidate, error)) {
            return candidate.lexically_normal().string();
        }
    }
    return {};
}

struct DriverPlace {
    std::string library;      // libpellmar-driver.a
    std::string include_dir;  // where pellmar.h is
};

MaybeError find_driver(DriverPlace &place)
{
    const fs::path here = system::own_directory();
    const fs::path installed = here / PELLMAR_DRIVER_LIBRARY_FROM_BIN / "libpellmar-driver.a";
    place.library = first_existing({installed, here / "libpellmar-driver.a"});
    place.include_dir = first_existing({here / PELLMAR_DRIVER_INCLUDE_FROM_BIN, here / "include"});
    if (place.library.empty() || !fs::exists(fs::path(place.include_dir) / "pellmar.h")) {
        return ToolError{
            "--monitor needs test-pellmar's driver and pellmar.h (the libpellmar-dev package): "
            "expected " +
                installed.lexically_normal().string(),
            status_trouble};
    }
    return std::nullopt;
}

// The compiler's flags beyond the user's: the driver's threads.
constexpr std::array<std::string_view, 1> monitor_flags{"-pthread"};

}  // namespace

MaybeError MonitorProgram::run_tool(const std::vector<std::string> &command, const std::string &what)
{
    const system::ChildEnd end = system::run_child(command, {}, true);
    if (end.stop_signal != 0 || system::stop_signal_come() != 0) {
        scratch_.remove();
        system::end_by_held_signal(end.stop_signal != 0 ? end.stop_signal : system::stop_signal_come());
    }
    if (!end.started) {
        return ToolError{"could not " + what + ": " + end.why, status_trouble};
    }
    if (WIFEXITED(end.status) && WEXITSTATUS(end.status) == 0) {
        return std::nullopt;
    }
    const std::string how = WIFEXITED(end.status) && WEXITSTATUS(end.status) == 127
                                ? "could not run " + command[0] + " (is it installed and on PATH?)"
                                : command[0] + " " + system::how_it_ended(end.status);
    // The tool's own messages, just shown, say why.
    return ToolError{"could not " + what + " (" + how + ")", status_trouble};
}

MaybeError MonitorProgram::build(const std::string &monitor_file)
{
    if (const std::string problem = system::check_monitor_file(monitor_file); !problem.empty()) {
        return ToolError{problem, status_trouble};
    }
    DriverPlace place;
    if (auto missing = find_driver(place)) {
        return missing;
    }
    system::hold_stop_signals();
    if (auto failed = scratch_.make("pellmar-trace")) {
        return failed;
    }
    std::string object = monitor_file;
    const system::MonitorFileKind kind = system::kind_of(monitor_file);
    if (kind == system::MonitorFileKind::c_source || kind == system::MonitorFileKind::cpp_source) {
        object = scratch_.path() + "/" + system::base_name(monitor_file) + ".o";
        if (auto failed =
                run_tool(system::compile_command(monitor_file, object, place.include_dir, monitor_flags),
                         "compile " + monitor_file)) {
            return failed;
        }
    }
    // The driver is C++: linked by the C++ compiler, which brings its
    // runtime. In a group, so that a monitor given as an archive is searched
    // again for what the driver calls.
    const std::string program = scratch_.path() + "/test-pellmar";
    std::vector<std::string> link = system::words_of("CXX", "c++");
    link.insert(link.end(),
                {"-Wl,--start-group", system::operand(object), place.library, "-Wl,--end-group", "-pthread"});
    // What the driver was built with and needs at its link too (a
    // sanitizer's runtime), as the build wrote it.
    std::istringstream driver_flags(PELLMAR_DRIVER_LINK_FLAGS);
    for (std::string flag; driver_flags >> flag;) {
        link.push_back(flag);
    }
    link.insert(link.end(), {"-o", program});
    if (auto failed = run_tool(link, "link " + monitor_file + " with test-pellmar's driver")) {
        return failed;
    }
    program_ = program;
    return std::nullopt;
}

}  // namespace pellmar::tool
