// SPDX-License-Identifier: MIT
#include "explore/monitor_build.h"

#include "explore/child_run.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string_view>

namespace explore {

namespace {

// Turns the monitor's files into an explorer program: each path is classified by its suffix,
// sources are compiled into the scratch directory, and objects and archives are taken as they are.
// Every resulting file is then searched for names the explorer defines itself, and only after that
// are all of them linked with the explorer's library. Each tool runs through one helper that
// returns an empty string for success or a line of explanation, and the first failure ends the
// build with that text in the result. The path check is separate from the build and looks at a
// single file without running a tool.
enum class FileKind { c_source, cpp_source, object, archive, unknown };

// The comparison is case-sensitive, so "m.C" is C++ while "m.c" is C.
constexpr std::array<std::string_view, 5> cpp_suffixes{".cpp", ".cc", ".cxx", ".c++", ".C"};
// Defined by the explorer: a monitor that defines them as well would be
// judged by its own buffer actions, or not run at all.
constexpr std::array<std::string_view, 3> explorer_names{"simulate_put", "simulate_get", "main"};

const char *const expected_monitor =
    "expected a monitor that defines init_synch, end_synch, simulate_put_with_synch, simulate_get_with_synch and "
    "atomic_increment as pellmar.h declares them, each once, and calls simulate_put and simulate_get";

// The calls that ld --wrap takes over, as the build listed them from the
// explorer's own wrappers.
std::vector<std::string> wrapped_calls()
{
    std::vector<std::string> calls;
    std::istringstream list(PELLMAR_EXPLORE_WRAPPED_CALLS);
    // An empty list gives no calls, since getline fails at once.
    for (std::string call; std::getline(list, call, ',');) {
        calls.push_back(call);
    }
    return calls;
}

bool ends_with(std::string_view text, std::string_view tail)
{
    // The text must be strictly longer than the tail: a file named just ".c" has no stem and does
    // not match.
    return text.size() > tail.size() && text.substr(text.size() - tail.size()) == tail;
}

FileKind kind_of(std::string_view path)
{
    if (ends_with(path, ".c")) {
        return FileKind::c_source;
    }
    for (const std::string_view suffix : cpp_suffixes) {
        if (ends_with(path, suffix)) {
            return FileKind::cpp_source;
        }
    }
    if (ends_with(path, ".o")) {
        return FileKind::object;
    }
    return ends_with(path, ".a") ? FileKind::archive : FileKind::unknown;
}

// A variable that is set but empty counts as unset, so CC="" still gives "cc".
std::string environment_or(const char *name, const char *fallback)
{
    const char *value = std::getenv(name);  // NOLINT(concurrency-mt-unsafe): one thread
    return value != nullptr && *value != '\0' ? value : fallback;
}

// $CFLAGS and $CXXFLAGS as make hands them to a shell that splits them:
// at white space, with no quoting.
std::vector<std::string> split_flags(const char *name)
{
    std::istringstream words(environment_or(name, ""));
    std::vector<std::string> flags;
    for (std::string word; words >> word;) {
        flags.push_back(word);
    }
    return flags;
}

std::string base_name(const std::string &path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Runs a tool; "" when it ran and exited 0, else the line that says so.
std::string run_tool(const std::vector<std::string> &command, BuildResult &result,
                     const std::string &output_path = {})
{
    const ChildEnd end = run_child(command, output_path);
    if (!end.started) {
        return end.why;
    }
    // Copied before the outcome is judged, so the caller can tell a signal from an ordinary
    // failure; each later tool that starts overwrites it.
    result.stop_signal = end.stop_signal;
    if (end.stop_signal != 0) {
        return command[0] + " was stopped by signal " + std::to_string(end.stop_signal);
    }
    if (WIFEXITED(end.status) && WEXITSTATUS(end.status) == 0) {
        return {};
    }
    // 127 is the customary exit status for a command that could not be found or executed.
    if (WIFEXITED(end.status) && WEXITSTATUS(end.status) == 127) {
        return "could not run " + command[0] + " (is it installed and on PATH?)";
    }
    return command[0] + " " + how_it_ended(end.status);
}

// The first of the explorer's names that `file` defines, or "".
std::string clashing_name(const std::string &file, const BuildPlace &place, BuildResult &result, std::string &why)
{
    const std::string listing = place.scratch + "/symbols.txt";
    why = run_tool({"nm", "-P", "-g", "--defined-only", file}, result, listing);
    if (!why.empty()) {
        why = "could not list the symbols of " + file + ": " + why;
        return {};
    }
    std::ifstream symbols(listing);
    for (std::string line; std::getline(symbols, line);) {
        // With -P the name comes first on the line, so "main T 0 1c" gives "main". A C++ function
        // without C linkage is listed under its mangled name and does not match.
        const std::string name = line.substr(0, line.find(' '));
        for (const std::string_view ours : explorer_names) {
            if (name == ours) {
                return name;
            }
        }
    }
    return {};
}

}  // namespace

std::string check_monitor_file(const std::string &path)
{
    if (kind_of(path) == FileKind::unknown) {
        return path + ": not a .c, .cpp, .o or .a file";
    }
    struct stat status {};
    if (stat(path.c_str(), &status) != 0) {
        return "cannot read " + path + ": " + std::strerror(errno);
    }
    // stat follows symbolic links, so a link to a regular file passes.
    if (!S_ISREG(status.st_mode)) {
        return path + ": not a regular file";
    }
    if (access(path.c_str(), R_OK) != 0) {
        return "cannot read " + path + ": " + std::strerror(errno);
    }
    return {};
}

BuildResult build_explorer(const std::vector<std::string> &monitor_files, const BuildPlace &place)
{
    BuildResult result;
    std::vector<std::string> objects;
    for (std::size_t index = 0; index < monitor_files.size(); ++index) {
        const std::string &file = monitor_files[index];
        const FileKind kind = kind_of(file);
        if (kind == FileKind::object || kind == FileKind::archive) {
            // Each monitor file adds exactly one entry, in order, so objects[i] comes from
            // monitor_files[i]; the clash message below relies on that.
            objects.push_back(file);
            continue;
        }
        const bool c = kind == FileKind::c_source;
        // The index keeps files with the same base name apart: a/m.c and b/m.c become 0-m.c.o and
        // 1-m.c.o.
        const std::string object = place.scratch + "/" + std::to_string(index) + "-" + base_name(file) + ".o";
        std::vector<std::string> command{environment_or(c ? "CC" : "CXX", c ? "cc" : "c++")};
        const std::vector<std::string> flags = split_flags(c ? "CFLAGS" : "CXXFLAGS");
        command.insert(command.end(), flags.begin(), flags.end());
        // Placed after the user's flags, so their -I directories are searched before this one.
        command.insert(command.end(), {"-I" + place.include_dir, "-c", file, "-o", object});
        if (const std::string why = run_tool(command, result); !why.empty()) {
            result.why = "could not compile " + file + " (" + why + "): " + expected_monitor;
            return result;
        }
        objects.push_back(object);
    }
    for (std::size_t index = 0; index < objects.size(); ++index) {
        std::string why;
        const std::string name = clashing_name(objects[index], place, result, why);
        if (!why.empty() || !name.empty()) {
            // The message names the file the user gave, not the object made from it in the scratch
            // directory.
            result.why = !why.empty() ? why
                                      : monitor_files[index] + " defines " + name +
                                            ", which pellmar-explore defines itself (the buffer actions and main "
                                            "are the explorer's): leave it out of the monitor's files";
            return result;
        }
    }
    result.program = place.scratch + "/explorer";
    // The C++ driver links even a monitor written wholly in C, because it brings in the C++
    // runtime library.
    std::vector<std::string> link{environment_or("CXX", "c++")};
    // The monitor and the library refer to each other, so the linker searches the group's archives
    // repeatedly until no new reference is resolved; a single pass would depend on their order.
    link.emplace_back("-Wl,--start-group");
    link.insert(link.end(), objects.begin(), objects.end());
    link.insert(link.end(), {place.library, "-Wl,--end-group"});
    for (const std::string &call : wrapped_calls()) {
        // For a call f, the linker sends undefined references to f to __wrap_f, and those to
        // __real_f to the original f.
        link.push_back("-Wl,--wrap=" + call);
    }
    link.insert(link.end(), {"-pthread", "-o", result.program});
    if (const std::string why = run_tool(link, result); !why.empty()) {
        // The path was needed for the link command; a failed link leaves it empty so that it names
        // no program.
        result.program.clear();
        result.why = "could not link the monitor with the explorer (" + why + "): " + expected_monitor;
    }
    return result;
}

}  // namespace explore
