// SPDX-License-Identifier: MIT
#include "explore/front_end/monitor_build.h"

#include "explore/common/record_lines.h"
#include "explore/front_end/child_run.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string_view>

namespace pellmar::explore {

namespace {

enum class FileKind { c_source, cpp_source, object, archive, unknown };

constexpr std::array<std::string_view, 5> cpp_suffixes{".cpp", ".cc", ".cxx", ".c++", ".C"};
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
// step of a schedule names the user's line.
constexpr std::array<std::string_view, 6> explorer_flags{"-g",          "-fsanitize=thread",
                                                         "-O0",         "-fno-omit-frame-pointer",
                                                         "-fno-inline", "-ftrivial-auto-var-init=zero"};

const char *const expected_monitor =
    "expected a monitor that defines init_synch, end_synch, simulate_put_with_synch, simulate_get_with_synch "
    "and "
    "atomic_increment as pellmar.h declares them, each once, and calls simulate_put and simulate_get";

// The calls that ld --wrap takes over, as the build listed them from the
// explorer's own wrappers.
std::vector<std::string> wrapped_calls()
{
    std::vector<std::string> calls;
    std::istringstream list(PELLMAR_EXPLORE_WRAPPED_CALLS);
    for (std::string call; std::getline(list, call, ',');) {
        calls.push_back(call);
    }
    return calls;
}

bool ends_with(std::string_view text, std::string_view tail)
{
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

std::string environment_or(const char *name, const char *fallback)
{
    const char *value = std::getenv(name);  // NOLINT(concurrency-mt-unsafe): one thread
    return value != nullptr && *value != '\0' ? value : fallback;
}

// $CC, $CXX, $CFLAGS and $CXXFLAGS as make hands them to a shell that
// splits them: at white space (no quoting), so that CXX='ccache g++' is a
// program and its first argument.
std::vector<std::string> words_of(const char *name, const char *fallback = "")
{
    std::istringstream words(environment_or(name, fallback));
    std::vector<std::string> split;
    for (std::string word; words >> word;) {
        split.push_back(word);
    }
    if (split.empty() && *fallback != '\0') {
        split.emplace_back(fallback);  // a variable of white space alone
    }
    return split;
}

// A file name as an operand: one that begins with '-' would be taken for an
// option (the compiler knows no "--" to end them).
std::string operand(const std::string &path)
{
    return path.starts_with('-') ? "./" + path : path;
}

std::string base_name(const std::string &path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Runs a tool; "" when it ran and exited 0, else the line that says so.
// With `messages`, its standard error is kept there as well as shown.
std::string run_tool(const std::vector<std::string> &command, BuildResult &result,
                     const std::string &output_path = {}, std::string *messages = nullptr)
{
    const ChildEnd end = run_child(command, output_path, messages != nullptr);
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
    return command[0] + " " + how_it_ended(end.status);
}

// Calls that put a monitor's state where no symbol shows it.
constexpr std::array<std::string_view, 17> heap_calls{"malloc",
                                                      "calloc",
                                                      "realloc",
                                                      "reallocarray",
                                                      "aligned_alloc",
                                                      "posix_memalign",
                                                      "memalign",
                                                      "valloc",
                                                      "strdup",
                                                      "strndup",
                                                      "mmap",
                                                      "_Znwm",
                                                      "_Znam",
                                                      "_ZnwmRKSt9nothrow_t",
                                                      "_ZnamRKSt9nothrow_t",
                                                      "_ZnwmSt11align_val_t",
                                                      "_ZnamSt11align_val_t"};

bool is_data(char type)
{
    return std::string_view("bBdDgGsS").find(type) != std::string_view::npos;
}

// What nm says of one file: the first of the explorer's names it defines,
// the data it keeps, and the first heap call it makes.
struct FileSymbols {
    std::string clash;
    std::vector<std::string> data;
    std::string heap_call;
    std::vector<std::string> own_globals;  // strong global definitions, not the operations
};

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
        if (kind == 'U' && found.heap_call.empty() &&
            std::find(heap_calls.begin(), heap_calls.end(), name) != heap_calls.end()) {
            found.heap_call = name;
        }
        if (defined_global && kind != 'W' && kind != 'V' && kind != 'U' &&
            std::find(monitor_operations.begin(), monitor_operations.end(), name) ==
                monitor_operations.end()) {
            found.own_globals.push_back(name);
        }
    }
    return {};
}

// Writes what the explorer needs to remember the monitor's state, as a
// record (explore/common/record_lines.h): "data" and a "symbol NAME" for
// each of its data, or "stateless" and why not; then an "unseen FILE" for
// each file that came as object code.
std::string write_monitor_data(const std::string &path, const std::vector<std::string> &data,
                               const std::string &heap_call, const std::vector<std::string> &unseen)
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
    return write_record(path, text);
}

// The messages' first line that says what went wrong (an error, an
// undefined reference), else their first line; the compiler driver's own
// summary ("collect2: error: ld returned 1") says nothing of why.
std::string first_error(const std::string &messages)
{
    std::istringstream lines(messages);
    std::string first;
    for (std::string line; std::getline(lines, line);) {
        const bool telling = line.find("error") != std::string::npos ||
                             line.find("fatal") != std::string::npos ||
                             line.find("undefined reference") != std::string::npos;
        if (telling && !line.starts_with("collect2:")) {
            return line;
        }
        first = first.empty() ? line : first;
    }
    return first;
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
    const std::string said = first_error(messages);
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

// The monitor's objects made into one, in which every strong global name
// but the five operations is made local.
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
    if (found.own_globals.empty()) {
        return {};
    }
    const std::string list = place.scratch + "/own-names.txt";
    std::ofstream names(list);
    for (const std::string &name : found.own_globals) {
        names << name << '\n';
    }
    names.close();
    if (!names) {
        return "could not write " + list;
    }
    if (std::string why = run_tool({"objcopy", "--localize-symbols=" + list, monitor}, result);
        !why.empty()) {
        return "could not make the monitor's names its own: " + why;
    }
    return {};
}

}  // namespace

bool is_monitor_file_name(const std::string &path)
{
    return kind_of(path) != FileKind::unknown;
}

std::string check_monitor_file(const std::string &path)
{
    if (kind_of(path) == FileKind::unknown) {
        return path + ": not a .c, .cpp, .o or .a file";
    }
    struct stat status {};
    if (stat(path.c_str(), &status) != 0) {
        return "cannot read " + path + ": " +
               std::strerror(errno);  // NOLINT(concurrency-mt-unsafe): one thread
    }
    if (!S_ISREG(status.st_mode)) {
        return path + ": not a regular file";
    }
    if (access(path.c_str(), R_OK) != 0) {
        return "cannot read " + path + ": " +
               std::strerror(errno);  // NOLINT(concurrency-mt-unsafe): one thread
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
            objects.push_back(file);
            continue;
        }
        const bool c = kind == FileKind::c_source;
        const std::string object = place.scratch + "/" + std::to_string(index) + "-" + base_name(file) + ".o";
        std::vector<std::string> command = words_of(c ? "CC" : "CXX", c ? "cc" : "c++");
        const std::vector<std::string> flags = words_of(c ? "CFLAGS" : "CXXFLAGS");
        command.insert(command.end(), flags.begin(), flags.end());
        command.insert(command.end(), explorer_flags.begin(), explorer_flags.end());
        command.insert(command.end(), {"-I" + place.include_dir, "-c", operand(file), "-o", object});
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
    if (const std::string why = write_monitor_data(result.monitor_data, data, heap_call, unseen);
        !why.empty()) {
        result.why = why;
        return result;
    }
    result.program = place.scratch + "/explorer";
    std::vector<std::string> link = words_of("CXX", "c++");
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
