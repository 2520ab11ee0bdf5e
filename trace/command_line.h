// The command line of pellmar-trace.
#ifndef PELLMAR_TRACE_COMMAND_LINE_H
#define PELLMAR_TRACE_COMMAND_LINE_H

#include "trace/trace_line.h"

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace pellmar_trace {

enum class Verb { check, stats, plot };

struct Invocation {
    Verb verb = Verb::check;
    bool json = false;                // stats --json
    std::string output_path;          // plot -o
    std::optional<RunConfig> config;  // the six numbers, when given
    std::string input_path = "-";     // "-": standard input
};

struct HelpWanted {};

struct UsageError {
    std::string message;  // what is wrong, for one line before the usage
};

using ParsedCommandLine = std::variant<Invocation, HelpWanted, UsageError>;

// `arguments` excludes the program name.
ParsedCommandLine parse_command_line(const std::vector<std::string> &arguments);

extern const char *const usage_text;

}  // namespace pellmar_trace

#endif
