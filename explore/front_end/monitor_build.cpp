// SPDX-License-Identifier: MIT
#include "explore/front_end/monitor_build.h"

#include "explore/common/monitor_sections.h"
#include "explore/common/record_lines.h"
#include "system/child_process.h"
#include "system/monitor_sources.h"
#include "system/tool_run.h"

#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <fstream>
#include <sstream>
#include <string_view>

namespace pellmar::explore {

namespace {

using pellmar::system::base_name;
using pellmar::system::kind_of;
using pellmar::system::operand;
using pellmar::system::words_of;
using FileKind = pellmar::system::MonitorFileKind;
// Defined by the explorer: a monitor that defines them as well would be
// judged by its own buffer actions, or not run at all.
constexpr std::array<std::string_view, 3> explorer_names{"simulate_put", "simulate_get", "main"};

// The monitor's five operations, which the explorer calls: every other name
// the monitor defines is made its own (local), so that a helper of its that
// shares a name with a call of the explorer's or the C library's (`wait`,
// `signal`, `read`) can never capture that call.
constexpr std::array<std::string_view, 5> monitor_operations{
    "init_synch", "end_synch", "simulate_put_with_synch", "simulate_get_with_synch", "atomic_increment"};

// How a monitor's sources are compiled, after the user's own flags so that
// these win: every load and store reported to the explorer's race detector
// (thread-sanitizer instrumentation, whose hooks the explorer serves), and
// no optimisation, so that every local lives in the frame where the
// explorer's state can see it; frame pointers and line tables, so that each
// step of a schedule names the user's line; a large frame touches its stack
// page by page, so that one larger than the stack faults in the guard page
// below it and is named an overflow, never writing past it; and a call of
// strcpy or memcpy stays a call, which the explorer shows the race detector,
// where the compiler would make it stores that no hook reports. The C++
// library's std::string members are made in the monitor's own objects, and
// so instrumented, where they would otherwise be the library's own copies,
// whose loads, stores and memcpy calls no hook sees (its assertions come
// with them, and end the schedule on a misuse that is undefined anyway).
constexpr std::array<std::string_view, 9> explorer_flags{"-g",
                                                         "-fsanitize=thread",
                                                         "-O0",
                                                         "-fno-omit-frame-pointer",
                                                         "-fno-inline",
                                                         "-ftrivial-auto-var-init=zero",
                                                         "-fstack-clash-protection",
                                                         "-fno-builtin",
                                                         "-D_GLIBCXX_ASSERTIONS"};

const char *const expected_monitor =
    "expected a monitor that defines init_synch, end_synch, simulate_put_with_synch, simulate_get_with_synch "
    "and "
    "atomic_increment as pellmar.h declares them, each once, and calls simulate_put and simulate_get";

// A comma-separated list of calls, as the build wrote it.
std::vector<std::string> calls_of(const char *comma_separated)
{
    std::vector<std::string> calls;
    std::istringstream list(comma_separated);
    for (std::string call; std::getline(list, call, ',');) {
        calls.push_back(call);
    }
    return calls;
}

// The calls that ld --wrap takes over, as the build listed them from the
// explorer's own wrappers.
std::vector<std::string> wrapped_calls()
{
    return calls_of(PELLMAR_EXPLORE_WRAPPED_CALLS);
}

// Runs a tool; "" when it ran and exited 0, else the line that says so.
// With `messages`, its standard error is kept there as well as shown.
std::string run_tool(const std::vector<std::string> &command, BuildResult &result,
                     const std::string &output_path = {}, std::string *messages = nullptr)
{
    const pellmar::system::ChildEnd end =
        pellmar::system::run_child(command, output_path, messages != nullptr);
    if (messages != nullptr) {
        *messages = end.messages;
    }
    if (!end.started) {
        return end.why;
    }
    result.stop_signal = end.stop_signal;
    if (end.stop_signal != 0) {
        return command[0] + " was stopped by signal " + std::to_string(end.stop_signal);
    }
    if (WIFEXITED(end.status) && WEXITSTATUS(end.status) == 0) {
        return {};
    }
    if (WIFEXITED(end.status) && WEXITSTATUS(end.status) == 127) {
        return "could not run " + command[0] + " (is it installed and on PATH?)";
    }
    return command[0] + " " + pellmar::system::how_it_ended(end.status);
}

// Calls that put a monitor's state where no symbol shows it. malloc,
// operator new and their kin are the engine's to keep
// (explore/engine/monitor_heap.h), and so in the state.
constexpr std::array<std::string_view, 6> heap_calls{"reallocarray", "memalign", "valloc",
                                                     "strdup",       "strndup",  "mmap"};

// Data that the monitor can write, by nm's letter for its section and
// binding: bss, data and small data, local or global; a unique global (a
// C++ inline variable, a template's static member, a static of an inline
// function); a weak object; a common symbol (-fcommon). Read-only data
// ("r", "R") cannot change, and a lower-case "v" is a weak object that the
// file only refers to.
bool is_data(char type)
{
    return std::string_view("bBdDgGsSuVCc").find(type) != std::string_view::npos;
}

// What nm says of one file: the first of the explorer's names it defines,
// the data it keeps, and the first heap call it makes.
struct FileSymbols {
    std::string clash;
    std::vector<std::string> data;
    std::string heap_call;
    std::vector<std::string> own_globals;  // global definitions of its own, not the operations
    std::string indirect;                  // the first indirect function (ifunc) it defines
    // Weak functions: the monitor's copies of templates and inline functions,
    // instrumented, which the explorer may use too (a std::string member).
    std::vector<std::string> weak_functions;
    bool tries_locks = false;
};

// Calls that try a lock (std::mutex::try_lock's, inline, refers to
// pthread_mutex_trylock weakly).
constexpr std::array<std::string_view, 2> try_calls{"pthread_mutex_trylock", "mtx_trylock"};

// Weak data that a C library's or the explorer's could be: its name is not
// mangled, nor one the compiler made ("DW.ref..."). Left global, it would
// take that data's place in every process of the program, the explorer's
// first among them. (Weak functions are renamed the monitor's own.)
bool is_plain_weak_data(char kind, const std::string &name)
{
    return kind == 'V' && !name.starts_with("_Z") && name.find('.') == std::string::npos;
}

std::string list_symbols(const std::string &file, const BuildPlace &place, BuildResult &result,
                         FileSymbols &found)
{
    const std::string listing = place.scratch + "/symbols.txt";
    unlink(listing.c_str());  // the listing of the file before
    if (std::string why = run_tool({"nm", "-P", "--", operand(file)}, result, listing); !why.empty()) {
        return "could not list the symbols of " + file + ": " + why;
    }
    std::ifstream symbols(listing);
    for (std::string line; std::getline(symbols, line);) {
        std::istringstream fields(line);
        std::string name;
        std::string type;
        if (!(fields >> name >> type) || type.size() != 1 || name.back() == ':') {
            continue;  // an archive member's heading
        }
        const char kind = type[0];
        const bool defined_global = kind != 'U' && kind != 'w' && kind != 'v' && std::isupper(kind) != 0;
        if (defined_global && found.clash.empty() &&
            std::find(explorer_names.begin(), explorer_names.end(), name) != explorer_names.end()) {
            found.clash = name;
        }
        if (is_data(kind)) {
            found.data.push_back(name);
        }
        if ((kind == 'U' || kind == 'w') &&
            std::find(try_calls.begin(), try_calls.end(), name) != try_calls.end()) {
            found.tries_locks = true;
        }
        if (kind == 'U' && found.heap_call.empty() &&
            std::find(heap_calls.begin(), heap_calls.end(), name) != heap_calls.end()) {
            found.heap_call = name;
        }
        const bool operation =
            std::find(monitor_operations.begin(), monitor_operations.end(), name) != monitor_operations.end();
        if (kind == 'W' && !operation) {
            found.weak_functions.push_back(name);
        }
        if (defined_global && kind != 'U' && !operation &&
            ((kind != 'W' && kind != 'V') || is_plain_weak_data(kind, name))) {
            found.own_globals.push_back(name);
        }
        if (kind == 'i' && found.indirect.empty()) {
            found.indirect = name;
        }
    }
    return {};
}

// Writes what the explorer needs to remember the monitor's state, as a
// record (explore/common/record_lines.h): "data" and a "symbol NAME" for
// each of its data, or "stateless" and why not; then an "unseen FILE" for
// each file that came as object code, and "tries" when it tries locks.
std::string write_monitor_data(const std::string &path, const std::vector<std::string> &data,
                               const std::string &heap_call, const std::vector<std::string> &unseen,
                               bool tries_locks)
{
    std::string text;
    if (!heap_call.empty()) {
        text = record_line("stateless",
                           "the monitor calls " + heap_call + ", and what it keeps there is not seen");
    } else {
        text = record_line("data");
        for (const std::string &name : data) {
            text += record_line("symbol", name);
        }
    }
    for (const std::string &file : unseen) {
        text += record_line("unseen", file);
    }
    if (tries_locks) {
        text += record_line("tries");
    }
    return write_record(path, text);
}

bool is_full(const std::string &directory)
{
    struct statvfs space {};
    return statvfs(directory.c_str(), &space) == 0 && (space.f_bavail == 0 || space.f_favail == 0);
}

// Why a compile or a link that failed did, after the words that say which:
// the monitor's doing ("expected a monitor ...") only when the tool's own
// messages point at it (`blamed` is in them: the file's name, or one of the
// operations pellmar.h declares); else the private directory being full, or
// what the tool itself said.
std::string cause(const std::string &messages, const std::vector<std::string> &blamed,
                  const BuildPlace &place)
{
    if (is_full(place.scratch) || messages.find("No space left on device") != std::string::npos) {
        return ": no space is left in " + place.scratch.substr(0, place.scratch.rfind('/'));
    }
    for (const std::string &words : blamed) {
        if (messages.find(words) != std::string::npos) {
            return std::string(": ") + expected_monitor;
        }
    }
    const std::string said = pellmar::system::first_error(messages);
    if (said.find("reference to `pellmar::") != std::string::npos) {
        return ": " + said + " (a name of the explorer's own, which a monitor cannot reach)";
    }
    return said.empty() ? std::string() : ": " + said;
}

// What a link's messages say when the monitor is at fault: one of the five
// operations undefined, or defined twice.
std::vector<std::string> operations_named()
{
    std::vector<std::string> named;
    for (const char *operation : {"init_synch", "end_synch", "simulate_put_with_synch",
                                  "simulate_get_with_synch", "atomic_increment"}) {
        named.push_back(std::string("reference to `") + operation);
        named.push_back(std::string("definition of `") + operation);
    }
    return named;
}

// Runs objcopy on `monitor` with `option` naming a file of `lines`, one a
// line, written at `list`; what went wrong, said after `what`, or "".
std::string objcopy_with_list(const std::string &monitor, const std::string &option, const std::string &list,
                              const std::vector<std::string> &lines, const std::string &what,
                              BuildResult &result)
{
    std::ofstream file(list);
    for (const std::string &line : lines) {
        file << line << '\n';
    }
    file.close();
    if (!file) {
        return "could not write " + list;
    }
    if (std::string why = run_tool({"objcopy", option + "=" + list, monitor}, result); !why.empty()) {
        return what + ": " + why;
    }
    return {};
}

// The monitor's calls of the memory and string functions made calls of the
// explorer's twins, which show the race detector what each reads and
// writes (explore/engine/string_calls.cpp); the explorer's own calls of the
// same functions are left alone.
std::string rename_seen_calls(const std::string &monitor, const BuildPlace &place, BuildResult &result)
{
    std::vector<std::string> renames;
    for (const std::string &call : calls_of(PELLMAR_EXPLORE_SEEN_CALLS)) {
        renames.push_back(call + " pellmar_seen_" + call);
    }
    return objcopy_with_list(monitor, "--redefine-syms", place.scratch + "/seen-calls.txt", renames,
                             "could not show the monitor's memory and string calls to the explorer", result);
}

// The names of the sections of `object`, as readelf lists them.
std::string section_names(const std::string &object, const BuildPlace &place, BuildResult &result,
                          std::vector<std::string> &names)
{
    const std::string listing = place.scratch + "/sections.txt";
    if (std::string why = run_tool({"readelf", "-S", "-W", operand(object)}, result, listing); !why.empty()) {
        return "could not list the sections of the monitor: " + why;
    }
    std::ifstream sections(listing);
    for (std::string line; std::getline(sections, line);) {
        const std::size_t close = line.find(']');
        if (line.find('[') == std::string::npos || close == std::string::npos) {
            continue;
        }
        std::istringstream fields(line.substr(close + 1));
        if (std::string name; fields >> name) {
            names.push_back(name);
        }
    }
    return {};
}

// The monitor's constructors and destructors moved where the program does
// not run them (explore/common/monitor_sections.h): the search's processes
// run them, and the explorer's first process runs none. What cannot be
// moved so is refused, with the reason.
std::string move_constructors(const std::string &monitor, const BuildPlace &place, BuildResult &result)
{
    std::vector<std::string> names;
    if (std::string why = section_names(monitor, place, result, names); !why.empty()) {
        return why;
    }
    std::vector<std::string> command{"objcopy"};
    for (const std::string &name : names) {
        for (const std::string_view unmovable : unmovable_sections) {
            if (unmovable.back() == '.' ? name.starts_with(unmovable) : name == unmovable) {
                const char *what = name == ".preinit_array"
                                       ? "a pre-initialiser"
                                       : "an old-style constructor or destructor with a priority";
                return std::string("the monitor has ") + what + " (" + name +
                       "), which pellmar-explore cannot run in the search's processes: give its constructors "
                       "and destructors no priority, and it no pre-initialiser";
            }
        }
        for (const MovedSection &moved : moved_sections) {
            const bool with_priority = name.starts_with(std::string(moved.from) + ".");
            if (name == moved.from || with_priority) {
                command.push_back("--rename-section=" + name + "=" + std::string(moved.to) +
                                  name.substr(moved.from.size()));
            }
        }
    }
    if (command.size() == 1) {
        return {};
    }
    command.push_back(monitor);
    if (std::string why = run_tool(command, result); !why.empty()) {
        return "could not move the monitor's constructors: " + why;
    }
    return {};
}

// The monitor's weak functions renamed its own, with their references and
// their groups: the explorer's calls of the same template (a std::string
// member, which the explorer takes from the C++ library) must not come to
// the monitor's instrumented copy, nor their groups be merged.
std::string rename_weak_functions(const std::string &monitor, const std::vector<std::string> &weak,
                                  const BuildPlace &place, BuildResult &result)
{
    std::vector<std::string> renames;
    for (const std::string &name : weak) {
        renames.push_back(name + " pellmar_monitor_" + name);
    }
    return objcopy_with_list(monitor, "--redefine-syms", place.scratch + "/weak-functions.txt", renames,
                             "could not make the monitor's copies of templates its own", result);
}

// The monitor's objects made into one, in which every global name it
// defines but the five operations is made local (its weak functions renamed
// its own instead), and whose constructors the explorer's first process
// does not run.
std::string make_names_its_own(const std::vector<std::string> &objects, const std::string &monitor,
                               const BuildPlace &place, BuildResult &result)
{
    std::vector<std::string> combine{"ld", "-r", "-o", monitor};
    for (const std::string &object : objects) {
        if (kind_of(object) == FileKind::archive) {
            combine.insert(combine.end(), {"--whole-archive", operand(object), "--no-whole-archive"});
        } else {
            combine.push_back(operand(object));
        }
    }
    if (std::string why = run_tool(combine, result); !why.empty()) {
        return "could not put the monitor's objects together: " + why;
    }
    FileSymbols found;
    if (std::string why = list_symbols(monitor, place, result, found); !why.empty()) {
        return why;
    }
    if (!found.indirect.empty()) {
        return "the monitor defines " + found.indirect +
               " as an indirect function (ifunc), whose resolver the program would run before its main, in "
               "the process that keeps the verdict: define it as a plain function";
    }
    if (std::string why = move_constructors(monitor, place, result); !why.empty()) {
        return why;
    }
    if (std::string why = rename_seen_calls(monitor, place, result); !why.empty()) {
        return why;
    }
    if (std::string why = rename_weak_functions(monitor, found.weak_functions, place, result); !why.empty()) {
        return why;
    }
    if (found.own_globals.empty()) {
        return {};
    }
    return objcopy_with_list(monitor, "--localize-symbols", place.scratch + "/own-names.txt",
                             found.own_globals, "could not make the monitor's names its own", result);
}

}  // namespace

BuildResult build_explorer(const std::vector<std::string> &monitor_files, const BuildPlace &place)
{
    BuildResult result;
    std::vector<std::string> objects;
    for (std::size_t index = 0; index < monitor_files.size(); ++index) {
        const std::string &file = monitor_files[index];
        const FileKind kind = kind_of(file);
        if (kind == FileKind::object || kind == FileKind::archive) {
            objects.push_back(file);
            continue;
        }
        const std::string object = place.scratch + "/" + std::to_string(index) + "-" + base_name(file) + ".o";
        const std::vector<std::string> command =
            pellmar::system::compile_command(file, object, place.include_dir, explorer_flags);
        std::string messages;
        if (const std::string why = run_tool(command, result, {}, &messages); !why.empty()) {
            result.messages = messages;
            result.why = "could not compile " + file + " (" + why + ")" +
                         cause(messages, {file + ":", operand(file) + ":"}, place);
            return result;
        }
        objects.push_back(object);
    }
    std::vector<std::string> data;
    std::string heap_call;
    std::vector<std::string> unseen;
    bool tries_locks = false;
    for (std::size_t index = 0; index < objects.size(); ++index) {
        FileSymbols found;
        if (const std::string why = list_symbols(objects[index], place, result, found); !why.empty()) {
            result.why = why;
            return result;
        }
        if (!found.clash.empty()) {
            result.why = monitor_files[index] + " defines " + found.clash +
                         ", which pellmar-explore defines itself (the buffer actions and main are the "
                         "explorer's): leave it out of the monitor's files";
            return result;
        }
        data.insert(data.end(), found.data.begin(), found.data.end());
        heap_call = heap_call.empty() ? found.heap_call : heap_call;
        tries_locks = tries_locks || found.tries_locks;
        if (objects[index] == monitor_files[index]) {
            unseen.push_back(base_name(monitor_files[index]));
        }
    }
    const std::string monitor = place.scratch + "/monitor.o";
    if (const std::string why = make_names_its_own(objects, monitor, place, result); !why.empty()) {
        result.why = why;
        return result;
    }
    result.monitor_data = place.scratch + "/monitor-data.txt";
    if (const std::string why = write_monitor_data(result.monitor_data, data, heap_call, unseen, tries_locks);
        !why.empty()) {
        result.why = why;
        return result;
    }
    const std::string script = place.scratch + "/moved-sections.ld";
    if (const std::string why = write_record(script, std::string(moved_sections_script)); !why.empty()) {
        result.why = why;
        return result;
    }
    result.program = place.scratch + "/explorer";
    std::vector<std::string> link = words_of("CXX", "c++");
    link.push_back("-Wl,-T," + script);
    link.emplace_back("-Wl,--start-group");
    link.insert(link.end(), {monitor, place.library, "-Wl,--end-group"});
    for (const std::string &call : wrapped_calls()) {
        link.push_back("-Wl,--wrap=" + call);
    }
    // Every symbol bound at the start: the search's processes are forked
    // from one another, and each would bind again what its parent had not.
    // elfutils' libdw reads the line tables, by its run-time name so that
    // its shared library alone is enough.
    link.insert(link.end(), {"-l:libdw.so.1", "-Wl,-z,now", "-pthread", "-o", result.program});
    std::string messages;
    if (const std::string why = run_tool(link, result, {}, &messages); !why.empty()) {
        result.program.clear();
        result.messages = messages;
        result.why = "could not link the monitor with the explorer (" + why + ")" +
                     cause(messages, operations_named(), place);
    }
    return result;
}

}  // namespace pellmar::explore
