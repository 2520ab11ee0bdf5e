// SPDX-License-Identifier: MIT
// The command line of pellmar-trace.
#ifndef PELLMAR_TRACE_COMMAND_LINE_H
#define PELLMAR_TRACE_COMMAND_LINE_H

#include "trace/sweep_options.h"
#include "trace/trace_export.h"
#include "trace/trace_line.h"

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace pellmar_trace {

enum class Verb { check, stats, plot, export_trace, run, ideal, sweep };

struct Invocation {
    Verb verb = Verb::check;
    bool json = false;                // stats --json
    bool partial = false;             // --partial: the trace may stop early
    std::string output_path;          // plot -o, export -o; run -o: where the trace goes
    std::string plot_path;            // run --plot
    std::string export_path;          // run --export
    TimeWindow window;                // export and plot --from/--to
    std::optional<RunConfig> config;  // the six numbers, when given and valid
    std::string input_path = "-";     // "-": standard input
    // run: the numbers as typed, for test-pellmar to judge; `config` is set
    // only when they are valid.
    std::vector<std::string> run_arguments;
    std::optional<SweepOptions> sweep;  // sweep: everything it was given
};

struct HelpWanted {};
struct VersionWanted {};

struct UsageError {
    std::string message;  // what is wrong, for one line before the synopsis
};

using ParsedCommandLine = std::variant<Invocation, HelpWanted, VersionWanted, UsageError>;

// `arguments` excludes the program name.
ParsedCommandLine parse_command_line(const std::vector<std::string> &arguments);

// The short synopsis, shown after a bad command line.
extern const char *const synopsis_text;
// The whole help, shown by --help: the synopsis and what every verb does.
extern const char *const help_text;

}  // namespace pellmar_trace

#endif
