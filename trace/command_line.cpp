#include "trace/command_line.h"

#include "driver/positive_int.h"

#include <array>

namespace pellmar_trace {

const char *const usage_text =
    "usage: pellmar-trace check [NUMBERS] [FILE]\n"
    "       pellmar-trace stats [--json] [NUMBERS] [FILE]\n"
    "       pellmar-trace plot -o OUT.svg [NUMBERS] [FILE]\n"
    "       pellmar-trace --help\n"
    "\n"
    "Reads a trace written by test-pellmar from FILE, or from standard input\n"
    "when FILE is absent or \"-\".\n"
    "\n"
    "  check   verify the trace: print \"ok: ...\" or its first violation\n"
    "  stats   summarise the run: duration, throughput, buffer occupancy, waits;\n"
    "          --json prints the same as one JSON document\n"
    "  plot    draw the buffer's count over time and each worker's busy and\n"
    "          waiting time as an SVG picture, written to OUT.svg\n"
    "\n"
    "NUMBERS are the six given to test-pellmar (buffsize producers consumers\n"
    "items producer_delay consumer_delay); with them, ids, capacity, the\n"
    "number of items and the earliest times are checked too.\n"
    "\n"
    "Exit status: 0 the trace is valid; 1 it is not; 2 bad command line,\n"
    "unreadable input or unwritable output.\n";

namespace {

std::optional<Verb> verb_named(const std::string &word)
{
    if (word == "check") {
        return Verb::check;
    }
    if (word == "stats") {
        return Verb::stats;
    }
    if (word == "plot") {
        return Verb::plot;
    }
    return std::nullopt;
}

// The six numbers, or a message naming the first bad one.
std::variant<RunConfig, UsageError> parse_numbers(const std::vector<std::string> &words)
{
    static constexpr std::array<const char *, 6> names{"buffsize", "producers",      "consumers",
                                                       "items",    "producer_delay", "consumer_delay"};
    std::array<int32_t, 6> values{};
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (!parse_positive_int32(words[i].c_str(), &values[i])) {
            return UsageError{std::string(names[i]) + " must be a whole number from 1 to 2147483647, not \"" +
                              words[i] + "\""};
        }
    }
    return RunConfig{values[0], values[1], values[2], values[3], values[4], values[5]};
}

}  // namespace

ParsedCommandLine parse_command_line(const std::vector<std::string> &arguments)
{
    if (arguments.empty()) {
        return UsageError{"no verb given"};
    }
    if (arguments[0] == "--help" || arguments[0] == "-h") {
        return HelpWanted{};
    }
    const auto verb = verb_named(arguments[0]);
    if (!verb) {
        return UsageError{"unknown verb \"" + arguments[0] + "\""};
    }
    Invocation invocation;
    invocation.verb = *verb;
    std::vector<std::string> positional;
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        const std::string &word = arguments[i];
        if (word == "--help" || word == "-h") {
            return HelpWanted{};
        }
        if (word == "--json" && *verb == Verb::stats) {
            invocation.json = true;
        } else if (word == "-o" && *verb == Verb::plot) {
            if (++i == arguments.size()) {
                return UsageError{"-o needs a file name"};
            }
            invocation.output_path = arguments[i];
        } else if (word.size() > 1 && word[0] == '-') {
            return UsageError{"unknown option \"" + word + "\""};
        } else {
            positional.push_back(word);
        }
    }
    if (*verb == Verb::plot && invocation.output_path.empty()) {
        return UsageError{"plot needs -o OUT.svg"};
    }
    if (positional.size() != 0 && positional.size() != 1 && positional.size() != 6 &&
        positional.size() != 7) {
        return UsageError{"give the six numbers, a file, both, or neither"};
    }
    if (positional.size() >= 6) {
        auto numbers = parse_numbers(positional);
        if (auto *error = std::get_if<UsageError>(&numbers)) {
            return *error;
        }
        invocation.config = std::get<RunConfig>(numbers);
        positional.erase(positional.begin(), positional.begin() + 6);
    }
    if (!positional.empty()) {
        invocation.input_path = positional[0];
    }
    return invocation;
}

}  // namespace pellmar_trace
