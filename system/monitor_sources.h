// SPDX-License-Identifier: MIT
// A user's monitor given as files, as both tools take it: pellmar-explore
// builds it into an explorer, pellmar-trace into test-pellmar. What kind of
// file each is, whether it can be read, and how a source is compiled with
// the user's own compiler and flags ($CC, $CXX, $CFLAGS, $CXXFLAGS, split
// at white space as make hands them to a shell).
#ifndef PELLMAR_SYSTEM_MONITOR_SOURCES_H
#define PELLMAR_SYSTEM_MONITOR_SOURCES_H

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pellmar::system {

enum class MonitorFileKind { c_source, cpp_source, object, archive, unknown };

MonitorFileKind kind_of(std::string_view path);

// A file a monitor can be made of: "" when it can be read, else why not
// ("x.txt: not a .c, .cpp, .o or .a file").
std::string check_monitor_file(const std::string &path);

// Whether `path` is named as a monitor's file is: .c, .cpp (.cc, ...), .o, .a.
bool is_monitor_file_name(const std::string &path);

// The words of the environment variable `name`, else `fallback` alone.
std::vector<std::string> words_of(const char *name, const char *fallback = "");

// A file name as an operand: one that begins with '-' would be taken for
// an option (the compiler knows no "--" to end them).
std::string operand(const std::string &path);

std::string base_name(const std::string &path);

// The command that compiles the source `file` into `object`: $CC or $CXX
// (cc, c++) by its kind, $CFLAGS or $CXXFLAGS, then `flags`, which so win,
// and pellmar.h's folder `include_dir`.
std::vector<std::string> compile_command(const std::string &file, const std::string &object,
                                         const std::string &include_dir,
                                         std::span<const std::string_view> flags);

// The messages' first line that says what went wrong (an error, an
// undefined reference), else their first line; the compiler driver's own
// summary ("collect2: error: ld returned 1") says nothing of why.
std::string first_error(const std::string &messages);

}  // namespace pellmar::system

#endif
