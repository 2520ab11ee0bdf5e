// SPDX-License-Identifier: MIT
// The command line of pellmar-trace. One table says what every verb takes;
// the parser, the synopsis and --help are all read from it, so that they
// cannot disagree.
#ifndef PELLMAR_TOOL_COMMAND_LINE_H
#define PELLMAR_TOOL_COMMAND_LINE_H

#include "tool/tool_error.h"
#include "trace/sweep_options.h"
#include "trace/trace_export.h"
#include "trace/trace_line.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace pellmar::tool {

enum class Verb { check, stats, plot, replay, export_trace, run, ideal, sweep };

struct Invocation {
    Verb verb = Verb::check;
    bool json = false;                       // stats --json
    bool partial = false;                    // --partial: the trace may stop early
    std::string output_path;                 // plot -o, replay -o, export -o; run -o: where the trace goes
    std::string plot_path;                   // run --plot
    std::string export_path;                 // run --export
    trace::TimeWindow window;                // export, plot and replay --from/--to
    std::optional<trace::RunConfig> config;  // the six numbers, when given and valid
    std::string input_path = "-";            // "-": standard input
    // run: the numbers as typed, for test-pellmar to judge; `config` is set
    // only when they are valid.
    std::vector<std::string> run_arguments;
    std::optional<trace::SweepOptions> sweep;  // sweep: everything it was given
    std::optional<bool> live;                  // run --live, --no-live; unset: chosen by the numbers
    bool steps = false;                        // plot --steps: a column per line
    trace::ExportFormat export_format = trace::ExportFormat::trace_event;  // export --format
    std::string monitor_path;  // run --monitor: test-pellmar is built of this monitor first
    int32_t runs = 1;          // run --runs: how many times test-pellmar runs
};

// What an option sets: a field of Invocation, or of its SweepOptions.
enum class Setting {
    output_path,
    plot_path,
    export_path,
    json,
    partial,
    from_ms,  // window.from_ms, a time in whole ms
    to_ms,    // window.to_ms, likewise
    sweep_repeat,
    sweep_plot_path,
    sweep_json,
    sweep_directory,
    sweep_commands,
    sweep_traces_path,
    live,     // live = true
    no_live,  // live = false
    steps,
    export_format,
    monitor_path,
    runs,
};

// The words after the options, and how they are judged.
enum class Words {
    numbers_and_file,  // [NUMBERS] [FILE]: the six numbers, a file, both or neither
    run_numbers,       // NUMBERS, kept as typed for test-pellmar
    ideal_numbers,     // NUMBERS
    sweep_numbers,     // NUMBERS, one of them a comma list
};

struct OptionSpec {
    std::string_view spelling;     // "-o", "--from"
    std::string_view placeholder;  // the value in the synopsis ("OUT.svg"); empty: takes no value
    Setting setting;
    bool required = false;  // bare in the synopsis; needed when every usage line of the verb has it
    // What a missing value is called: "-o needs a file name".
    std::string_view missing = "a value";
};

// One usage line of the synopsis. A verb may have several (sweep does);
// it takes the options of all of them.
struct UsageLine {
    std::string_view name;  // "plot"
    Verb verb;
    std::span<const OptionSpec> options;  // in the order of the synopsis
    Words words;
    // For --help: lines of at most 70 columns; empty on a verb's further
    // usage lines.
    std::string_view description;
};

// The table, in the order of the synopsis.
std::span<const UsageLine> usage_table();

struct HelpWanted {};
struct VersionWanted {};

// A ToolError whose message says what is wrong, for one line before the
// usage of `verb`.
struct UsageError : ToolError {
    explicit UsageError(std::string what, std::optional<Verb> given = std::nullopt)
        : ToolError{std::move(what), status_trouble}, verb(given)
    {
    }

    std::optional<Verb> verb;  // the verb it was given to; none when there is no known verb
};

using ParsedCommandLine = std::variant<Invocation, HelpWanted, VersionWanted, UsageError>;

// `arguments` excludes the program name.
ParsedCommandLine parse_command_line(const std::vector<std::string> &arguments);

// Every usage line unwrapped, without "usage: ": "pellmar-trace check [--partial] [NUMBERS] [FILE]".
std::vector<std::string> usage_lines();
// The short synopsis, shown after a bad command line: the usage lines
// wrapped to 80 columns.
std::string synopsis_text();
// The whole help, shown by --help: the synopsis and what every verb does,
// and last `manual`, the command that opens the manual.
std::string help_text(const std::string &manual);

// What follows a bad command line's one line (the same rule for every
// verb): the usage of the verb given, or without a known verb the list of
// verbs, then where the help is.
std::string usage_error_text(std::optional<Verb> verb);

}  // namespace pellmar::tool

#endif
