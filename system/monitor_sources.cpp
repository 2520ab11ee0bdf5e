// SPDX-License-Identifier: MIT
#include "system/monitor_sources.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace pellmar::system {

namespace {

// Compared with case, so that "x.C" is C++ while "x.c" is C.
constexpr std::array<std::string_view, 5> cpp_suffixes{".cpp", ".cc", ".cxx", ".c++", ".C"};

bool ends_with(std::string_view text, std::string_view tail)
{
    // Strictly longer than the tail: a file called just ".c" has no name before its suffix and
    // does not count.
    return text.size() > tail.size() && text.substr(text.size() - tail.size()) == tail;
}

std::string environment_or(const char *name, const char *fallback)
{
    const char *value = std::getenv(name);  // NOLINT(concurrency-mt-unsafe): one thread
    // A variable set to nothing counts as unset; one of white space alone is returned as it is,
    // and words_of() deals with it.
    return value != nullptr && *value != '\0' ? value : fallback;
}

}  // namespace

MonitorFileKind kind_of(std::string_view path)
{
    if (ends_with(path, ".c")) {
        return MonitorFileKind::c_source;
    }
    for (const std::string_view suffix : cpp_suffixes) {
        if (ends_with(path, suffix)) {
            return MonitorFileKind::cpp_source;
        }
    }
    if (ends_with(path, ".o")) {
        return MonitorFileKind::object;
    }
    return ends_with(path, ".a") ? MonitorFileKind::archive : MonitorFileKind::unknown;
}

bool is_monitor_file_name(const std::string &path)
{
    return kind_of(path) != MonitorFileKind::unknown;
}

std::string check_monitor_file(const std::string &path)
{
    // The name is judged before the disk is looked at, so a wrong suffix is what gets reported
    // even when the file does not exist.
    if (kind_of(path) == MonitorFileKind::unknown) {
        return path + ": not a .c, .cpp, .o or .a file";
    }
    struct stat status {};
    // stat follows symbolic links, so a link to a regular file passes; a directory named "x.c" is
    // turned away by the next check.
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

// At white space (no quoting), so that CXX='ccache g++' is a program and
// its first argument.
std::vector<std::string> words_of(const char *name, const char *fallback)
{
    std::istringstream words(environment_or(name, fallback));
    std::vector<std::string> split;
    for (std::string word; words >> word;) {
        split.push_back(word);
    }
    // With CC=" " the split is empty and gives "cc"; with CFLAGS unset the fallback is empty too,
    // and the list stays empty rather than holding one empty argument.
    if (split.empty() && *fallback != '\0') {
        split.emplace_back(fallback);  // a variable of white space alone
    }
    return split;
}

std::string operand(const std::string &path)
{
    // "-x.c" becomes "./-x.c", the same file; other paths are unchanged.
    return path.starts_with('-') ? "./" + path : path;
}

std::string base_name(const std::string &path)
{
    const std::size_t slash = path.rfind('/');
    // "a/b.c" gives "b.c"; a path ending in a slash gives "".
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::vector<std::string> compile_command(const std::string &file, const std::string &object,
                                         const std::string &include_dir,
                                         std::span<const std::string_view> flags)
{
    const bool c = kind_of(file) == MonitorFileKind::c_source;
    // Never empty, since both fallbacks are words: the first element is the program to run. Any
    // kind other than C takes the C++ branch.
    std::vector<std::string> command = words_of(c ? "CC" : "CXX", c ? "cc" : "c++");
    const std::vector<std::string> user_flags = words_of(c ? "CFLAGS" : "CXXFLAGS");
    command.insert(command.end(), user_flags.begin(), user_flags.end());
    command.insert(command.end(), flags.begin(), flags.end());
    // `object` needs no operand(), being the argument of -o.
    command.insert(command.end(), {"-I" + include_dir, "-c", operand(file), "-o", object});
    return command;
}

std::string first_error(const std::string &messages)
{
    std::istringstream lines(messages);
    std::string first;
    for (std::string line; std::getline(lines, line);) {
        const bool telling = line.find("error") != std::string::npos ||
                             line.find("fatal") != std::string::npos ||
                             line.find("undefined reference") != std::string::npos;
        // The collect2 line holds "error" itself, so it would match if it were not ruled out here.
        if (telling && !line.starts_with("collect2:")) {
            return line;
        }
        // Keeps the first line that is not empty, returned when no line tells more; empty messages
        // give "".
        first = first.empty() ? line : first;
    }
    return first;
}

}  // namespace pellmar::system
