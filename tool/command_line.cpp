// SPDX-License-Identifier: MIT
#include "tool/command_line.h"

#include "tool/sweep_arguments.h"
#include "trace/text_format.h"

#include "common/run_numbers.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <iterator>

namespace pellmar::tool {

using trace::counted;
using trace::ExportFormat;
using trace::format;
using trace::RunConfig;
using trace::SweepOptions;
using trace::TimeWindow;

namespace {

constexpr std::string_view file_name = "a file name";

constexpr OptionSpec partial{"--partial", "", Setting::partial};
constexpr OptionSpec from{"--from", "MS", Setting::from_ms};
constexpr OptionSpec to{"--to", "MS", Setting::to_ms};
constexpr OptionSpec trace_output{"-o", "TRACE", Setting::output_path, false, file_name};
constexpr OptionSpec repeat{"--repeat", "K", Setting::sweep_repeat};
constexpr OptionSpec sweep_plot{"--plot", "OUT.svg", Setting::sweep_plot_path};
constexpr OptionSpec sweep_json{"--json", "", Setting::sweep_json};

constexpr std::array check_options{partial};
constexpr std::array stats_options{OptionSpec{"--json", "", Setting::json}, partial};
constexpr std::array plot_options{OptionSpec{"-o", "OUT.svg", Setting::output_path, true, file_name},
                                  OptionSpec{"--steps", "", Setting::steps}, from, to, partial};
constexpr std::array replay_options{OptionSpec{"-o", "PAGE.html", Setting::output_path, true, file_name}, from,
                                    to, partial};
constexpr std::array export_options{
    OptionSpec{"-o", "OUT.json", Setting::output_path, true, file_name},
    OptionSpec{"--format", "FORMAT", Setting::export_format, false, "traceevent or speedscope"}, from, to,
    partial};
constexpr std::array run_options{trace_output, OptionSpec{"--plot", "OUT.svg", Setting::plot_path},
                                 OptionSpec{"--export", "OUT.json", Setting::export_path},
                                 OptionSpec{"--live", "", Setting::live},
                                 OptionSpec{"--no-live", "", Setting::no_live}};
constexpr std::array ideal_options{trace_output};
constexpr std::array sweep_options{repeat, sweep_plot, sweep_json, OptionSpec{"-o", "DIR", Setting::sweep_directory}};
constexpr std::array sweep_commands_options{OptionSpec{"--commands", "", Setting::sweep_commands, true},
                                            OptionSpec{"-o", "DIR", Setting::sweep_directory, true}, repeat};
constexpr std::array sweep_traces_options{OptionSpec{"--traces", "DIR", Setting::sweep_traces_path, true}, repeat,
                                          sweep_plot, sweep_json};

constexpr std::array table{
    UsageLine{"check", Verb::check, check_options, Words::numbers_and_file,
              "verify the trace: print \"ok: ...\" or its first violation"},
    UsageLine{"stats", Verb::stats, stats_options, Words::numbers_and_file,
              "summarise the run: duration, throughput, buffer occupancy, waits,\n"
              "overtakes; --json prints the same as one JSON document"},
    UsageLine{"plot", Verb::plot, plot_options, Words::numbers_and_file,
              "draw the buffer's count over time and each worker's busy and\n"
              "waiting time as an SVG picture, written to OUT.svg; --from and\n"
              "--to draw only that window; --steps draws a column per line\n"
              "instead, the window's lines (the first ones by default) in\n"
              "trace order, with each overtake marked"},
    UsageLine{"replay", Verb::replay, replay_options, Words::numbers_and_file,
              "write PAGE.html, one page that replays the run line by line in\n"
              "a browser, offline: the buffer's slots and count, each worker's\n"
              "state and items, the line; step, play, seek, jump to a worker's\n"
              "next line; --from and --to replay only that window (at most\n"
              "20000 lines)"},
    UsageLine{"export", Verb::export_trace, export_options, Words::numbers_and_file,
              "write the run in the Trace Event format (JSON) that Perfetto,\n"
              "chrome://tracing and speedscope open: a track per worker and\n"
              "the buffer's count; --format speedscope writes speedscope's\n"
              "own format, a profile per worker and a colour per state;\n"
              "--from and --to export only that window"},
    UsageLine{"run", Verb::run, run_options, Words::run_numbers,
              "run test-pellmar with NUMBERS, check its trace as it comes, and\n"
              "print the summary and then the verdict (on standard error when\n"
              "an output is \"-\"); -o keeps the trace, --plot and --export\n"
              "write the picture and the export; shows progress while\n"
              "standard error is a terminal; --live reads test-pellmar's\n"
              "lines as they are written, through a terminal, --no-live in\n"
              "blocks, through a pipe (by default live when the numbers allow\n"
              "at most 1000 lines a second)"},
    UsageLine{"ideal", Verb::ideal, ideal_options, Words::ideal_numbers,
              "write the trace that NUMBERS give on a machine where locks and\n"
              "wake-ups cost nothing and every sleep lasts what was drawn"},
    UsageLine{"sweep", Verb::sweep, sweep_options, Words::sweep_numbers,
              "run test-pellmar K times (default 3) for each value of the one\n"
              "number given as a comma list (10 1,2,4 4 2000 2 2), and print a\n"
              "row per value; --json prints every run, --plot draws the chart,\n"
              "-o keeps the traces in DIR; --commands prints one shell command\n"
              "a run for a batch system instead, --traces DIR reads what they\n"
              "wrote"},
    UsageLine{"sweep", Verb::sweep, sweep_commands_options, Words::sweep_numbers, ""},
    UsageLine{"sweep", Verb::sweep, sweep_traces_options, Words::sweep_numbers, ""},
};

constexpr std::string_view program = "pellmar-trace";

// The longest line of the synopsis: it fits 80 columns with the cursor
// after it.
constexpr std::size_t widest_line = 79;

// The verbs' descriptions in --help are set in a column this far in.
constexpr std::size_t description_column = 10;

// Between the synopsis and the verbs in --help.
constexpr std::string_view before_verbs =
    "\n"
    "Reads a trace written by test-pellmar from FILE, or from standard input\n"
    "when FILE is absent or \"-\".\n"
    "\n";

// After the verbs in --help.
constexpr std::string_view after_verbs =
    "\n"
    "NUMBERS are the six given to test-pellmar (buffsize producers consumers\n"
    "items producer_delay consumer_delay); with them, ids, capacity, the\n"
    "number of items and the earliest times are checked too. A trace can only\n"
    "be consistent with the numbers, not prove them: the delays' upper bounds\n"
    "cannot be checked (a sleep may always last longer than it was drawn),\n"
    "nor can larger counts of workers or a larger capacity be ruled out.\n"
    "\"-o -\" writes to standard output. An output that is the input, or\n"
    "another output, is refused.\n"
    "\n"
    "--partial takes a trace that stops early (a run interrupted, or still\n"
    "going): check verifies what the beginning of a run must keep and says\n"
    "how far it got; the others show what it holds, with what was going on\n"
    "at the end drawn up to its last time. A last line without its line\n"
    "feed is left out, and named on standard error.\n"
    "\n"
    "Exit status: 0 the trace is valid; 1 it is not, or test-pellmar failed;\n"
    "2 bad command line, unreadable input or unwritable output; 130, 143 or\n"
    "129 run was interrupted by SIGINT, SIGTERM or SIGHUP.\n";

// One usage line: "pellmar-trace plot" and what follows it, a word, or an
// option with its value, at a time.
struct Usage {
    std::string head;
    std::vector<std::string> items;
};

std::string option_item(const OptionSpec &option)
{
    std::string item(option.spelling);
    if (!option.placeholder.empty()) {
        item += " ";
        item += option.placeholder;
    }
    return option.required ? item : "[" + item + "]";
}

std::vector<std::string> word_items(Words words)
{
    if (words == Words::numbers_and_file) {
        return {"[NUMBERS]", "[FILE]"};
    }
    return {"NUMBERS"};
}

std::vector<Usage> usages()
{
    std::vector<Usage> all;
    for (const UsageLine &line : table) {
        Usage usage{std::string(program) + " " + std::string(line.name), {}};
        std::transform(line.options.begin(), line.options.end(), std::back_inserter(usage.items), option_item);
        for (std::string &word : word_items(line.words)) {
            usage.items.push_back(std::move(word));
        }
        all.push_back(std::move(usage));
    }
    all.push_back(Usage{std::string(program), {"--help", "|", "--version"}});
    return all;
}

// `lead`, then the usage line; what does not fit goes on under its first item.
std::string wrapped(const Usage &usage, std::string_view lead)
{
    std::string text = std::string(lead) + usage.head;
    const std::string indent(text.size() + 1, ' ');
    std::size_t width = text.size();
    for (const std::string &item : usage.items) {
        if (width + 1 + item.size() > widest_line) {
            text += '\n';
            text += indent;
            text += item;
            width = indent.size() + item.size();
        } else {
            text += " " + item;
            width += 1 + item.size();
        }
    }
    return text + "\n";
}

// "  plot    draw the buffer's ...", its further lines under the first.
std::string described(const UsageLine &line)
{
    std::string label = "  " + std::string(line.name);
    label.resize(description_column, ' ');
    std::string text;
    std::string_view rest = line.description;
    for (;;) {
        const std::size_t end = rest.find('\n');
        text += label + std::string(rest.substr(0, end)) + "\n";
        if (end == std::string_view::npos) {
            return text;
        }
        rest.remove_prefix(end + 1);
        label.assign(description_column, ' ');
    }
}

std::optional<Verb> verb_named(const std::string &word)
{
    for (const UsageLine &line : table) {
        if (word == line.name) {
            return line.verb;
        }
    }
    return std::nullopt;
}

// The verb's first usage line; every verb has one.
const UsageLine &first_line(Verb verb)
{
    return *std::find_if(table.begin(), table.end(), [verb](const UsageLine &line) { return line.verb == verb; });
}

// The option `word` of any usage line of `verb`; nullptr if it has none.
const OptionSpec *option_named(Verb verb, const std::string &word)
{
    for (const UsageLine &line : table) {
        for (const OptionSpec &option : line.options) {
            if (line.verb == verb && word == option.spelling) {
                return &option;
            }
        }
    }
    return nullptr;
}

// Needed: bare on every usage line of the verb. Sweep's usage lines differ
// in what they need, which its own check judges.
bool needed(Verb verb, std::string_view spelling)
{
    return std::all_of(table.begin(), table.end(), [verb, spelling](const UsageLine &line) {
        return line.verb != verb ||
               std::any_of(line.options.begin(), line.options.end(), [spelling](const OptionSpec &option) {
                   return option.spelling == spelling && option.required;
               });
    });
}

// -h or --help anywhere before "--" asks for the help, whatever else is wrong.
bool help_asked(const std::vector<std::string> &arguments)
{
    const auto end = std::find(arguments.begin(), arguments.end(), "--");
    return std::any_of(arguments.begin(), end,
                       [](const std::string &word) { return word == "--help" || word == "-h"; });
}

// The six numbers, or a message naming the first bad one.
std::variant<RunConfig, UsageError> parse_numbers(std::span<const std::string> words)
{
    auto numbers = common::parse_run_numbers(words);
    if (auto *refusal = std::get_if<std::string>(&numbers)) {
        return UsageError{std::move(*refusal)};
    }
    return std::get<RunConfig>(numbers);
}

std::optional<int64_t> parse_ms(const std::string &text)
{
    if (text.empty() || text.find_first_not_of("-0123456789") != std::string::npos) {
        return std::nullopt;
    }
    const int saved_errno = errno;
    errno = 0;
    char *end = nullptr;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    const bool good = errno == 0 && end != text.c_str() && *end == '\0';
    errno = saved_errno;
    return good ? std::optional<int64_t>(value) : std::nullopt;
}

// A word that starts with '-' and is not a number ("-4" is a bad number,
// for the numbers' own check to name, not an option).
bool looks_like_option(const std::string &word)
{
    return word.size() > 1 && word[0] == '-' && !(word[1] >= '0' && word[1] <= '9');
}

std::optional<UsageError> take_window_edge(std::optional<int64_t> &edge, const OptionSpec &option,
                                           const std::string &value)
{
    const auto ms = parse_ms(value);
    if (!ms) {
        return UsageError{std::string(option.spelling) + " needs a time in whole ms, not \"" + value + "\""};
    }
    edge = ms;
    return std::nullopt;
}

std::optional<UsageError> take_export_format(ExportFormat &format, const std::string &value)
{
    if (value == "traceevent") {
        format = ExportFormat::trace_event;
    } else if (value == "speedscope") {
        format = ExportFormat::speedscope;
    } else {
        return UsageError{"--format takes traceevent or speedscope, not \"" + value + "\""};
    }
    return std::nullopt;
}

std::optional<UsageError> take_sweep_repeat(SweepOptions &sweep, const std::string &value)
{
    if (auto message = take_repeat(value, sweep)) {
        return UsageError{*message};
    }
    return std::nullopt;
}

// Sets what `option` sets; `value` is empty for an option that takes none.
// The sweep's settings need invocation.sweep.
std::optional<UsageError> apply(const OptionSpec &option, const std::string &value, Invocation &invocation)
{
    switch (option.setting) {
        case Setting::output_path:
            invocation.output_path = value;
            break;
        case Setting::plot_path:
            invocation.plot_path = value;
            break;
        case Setting::export_path:
            invocation.export_path = value;
            break;
        case Setting::json:
            invocation.json = true;
            break;
        case Setting::partial:
            invocation.partial = true;
            break;
        case Setting::from_ms:
            return take_window_edge(invocation.window.from_ms, option, value);
        case Setting::to_ms:
            return take_window_edge(invocation.window.to_ms, option, value);
        case Setting::sweep_repeat:
            return take_sweep_repeat(invocation.sweep.value(), value);
        case Setting::sweep_plot_path:
            invocation.sweep.value().plot_path = value;
            break;
        case Setting::sweep_json:
            invocation.sweep.value().json = true;
            break;
        case Setting::sweep_directory:
            invocation.sweep.value().directory = value;
            break;
        case Setting::sweep_commands:
            invocation.sweep.value().commands = true;
            break;
        case Setting::sweep_traces_path:
            invocation.sweep.value().traces_path = value;
            break;
        case Setting::live:
        case Setting::no_live:
            if (invocation.live && *invocation.live != (option.setting == Setting::live)) {
                return UsageError{"give --live or --no-live, not both"};
            }
            invocation.live = option.setting == Setting::live;
            break;
        case Setting::steps:
            invocation.steps = true;
            break;
        case Setting::export_format:
            return take_export_format(invocation.export_format, value);
    }
    return std::nullopt;
}

// The words after the verb, sorted.
struct Sorted {
    std::vector<std::string_view> given;  // the options given, but not those given an empty value
    std::vector<std::string> positional;
};

// Takes the option at arguments[i], and its value, which moves i on.
std::optional<UsageError> take_option(const std::vector<std::string> &arguments, std::size_t &i,
                                      Invocation &invocation, Sorted &sorted)
{
    const std::string &word = arguments[i];
    const OptionSpec *option = option_named(invocation.verb, word);
    if (option == nullptr) {
        return UsageError{"unknown option \"" + word + "\""};
    }
    std::string value;
    if (!option->placeholder.empty()) {
        if (++i == arguments.size()) {
            return UsageError{word + " needs " + std::string(option->missing)};
        }
        value = arguments[i];
    }
    // The verbs take an empty path for none.
    if (option->placeholder.empty() || !value.empty()) {
        sorted.given.push_back(option->spelling);
    }
    return apply(*option, value, invocation);
}

// Sorts the words after the verb into options and positional words.
std::optional<UsageError> take_options(const std::vector<std::string> &arguments, Invocation &invocation,
                                       Sorted &sorted)
{
    bool options_ended = false;
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        const std::string &word = arguments[i];
        if (options_ended || !looks_like_option(word)) {
            sorted.positional.push_back(word);
        } else if (word == "--") {
            options_ended = true;
        } else if (auto error = take_option(arguments, i, invocation, sorted)) {
            return error;
        }
    }
    return std::nullopt;
}

// run judges the numbers as the other verbs do, before anything starts;
// test-pellmar's own judgement still comes through if it refuses them.
std::optional<UsageError> take_run_words(std::vector<std::string> &positional, Invocation &invocation)
{
    if (positional.size() != common::run_number_count) {
        return UsageError{"run takes the six numbers of test-pellmar, not " +
                          counted(positional.size(), "word", "words")};
    }
    auto numbers = parse_numbers(positional);
    if (auto *error = std::get_if<UsageError>(&numbers)) {
        return *error;
    }
    invocation.config = std::get<RunConfig>(numbers);
    invocation.run_arguments = std::move(positional);
    return std::nullopt;
}

std::optional<UsageError> take_trace_words(std::vector<std::string> &positional, Invocation &invocation)
{
    constexpr std::size_t six = common::run_number_count;
    if (positional.size() != 0 && positional.size() != 1 && positional.size() != six &&
        positional.size() != six + 1) {
        return UsageError{"give the six numbers, a file, both, or neither"};
    }
    if (positional.size() >= six) {
        auto numbers = parse_numbers(std::span(positional).first(six));
        if (auto *error = std::get_if<UsageError>(&numbers)) {
            return *error;
        }
        invocation.config = std::get<RunConfig>(numbers);
        positional.erase(positional.begin(), positional.begin() + six);
    }
    if (!positional.empty()) {
        invocation.input_path = positional[0];
    }
    return std::nullopt;
}

std::optional<UsageError> take_ideal_words(std::vector<std::string> &positional, Invocation &invocation)
{
    if (positional.size() != common::run_number_count) {
        return UsageError{"ideal takes the six numbers of test-pellmar"};
    }
    return take_trace_words(positional, invocation);
}

std::optional<UsageError> take_sweep_words(const std::vector<std::string> &positional, Invocation &invocation)
{
    if (auto message = take_sweep_numbers(positional, invocation.sweep.value())) {
        return UsageError{*message};
    }
    return std::nullopt;
}

std::optional<UsageError> take_words(Words words, std::vector<std::string> &positional, Invocation &invocation)
{
    switch (words) {
        case Words::numbers_and_file:
            return take_trace_words(positional, invocation);
        case Words::run_numbers:
            return take_run_words(positional, invocation);
        case Words::ideal_numbers:
            return take_ideal_words(positional, invocation);
        case Words::sweep_numbers:
            return take_sweep_words(positional, invocation);
    }
    return std::nullopt;
}

std::optional<UsageError> check_required(const Invocation &invocation, const Sorted &sorted)
{
    const UsageLine &line = first_line(invocation.verb);
    for (const OptionSpec &option : line.options) {
        if (needed(line.verb, option.spelling) &&
            std::find(sorted.given.begin(), sorted.given.end(), option.spelling) == sorted.given.end()) {
            return UsageError{std::string(line.name) + " needs " + option_item(option)};
        }
    }
    const TimeWindow &window = invocation.window;
    if (window.from_ms && window.to_ms && *window.from_ms > *window.to_ms) {
        return UsageError{"--from " + std::to_string(*window.from_ms) + " is after --to " +
                          std::to_string(*window.to_ms)};
    }
    return std::nullopt;
}

// The words after the verb.
ParsedCommandLine parse_verb(const std::vector<std::string> &arguments, Verb verb)
{
    Invocation invocation;
    invocation.verb = verb;
    if (verb == Verb::sweep) {
        invocation.sweep.emplace();
    }
    Sorted sorted;
    auto error = take_options(arguments, invocation, sorted);
    if (!error) {
        error = take_words(first_line(verb).words, sorted.positional, invocation);
    }
    if (!error) {
        error = check_required(invocation, sorted);
    }
    if (error) {
        error->verb = verb;
        return *error;
    }
    return invocation;
}

}  // namespace

std::span<const UsageLine> usage_table()
{
    return table;
}

ParsedCommandLine parse_command_line(const std::vector<std::string> &arguments)
{
    if (arguments.empty()) {
        return UsageError{"no verb given"};
    }
    if (arguments[0] == "--help" || arguments[0] == "-h") {
        return HelpWanted{};
    }
    if (arguments[0] == "--version") {
        return VersionWanted{};
    }
    const auto verb = verb_named(arguments[0]);
    if (!verb) {
        return UsageError{"unknown verb \"" + arguments[0] + "\""};
    }
    if (help_asked(arguments)) {
        return HelpWanted{};
    }
    return parse_verb(arguments, *verb);
}

std::vector<std::string> usage_lines()
{
    std::vector<std::string> lines;
    for (const Usage &usage : usages()) {
        std::string line = usage.head;
        for (const std::string &item : usage.items) {
            line += " " + item;
        }
        lines.push_back(std::move(line));
    }
    return lines;
}

std::string synopsis_text()
{
    std::string text;
    for (const Usage &usage : usages()) {
        text += wrapped(usage, text.empty() ? "usage: " : "       ");
    }
    return text;
}

std::string usage_error_text(std::optional<Verb> verb)
{
    std::string text;
    if (verb) {
        const auto all = usages();
        for (std::size_t line = 0; line < table.size(); ++line) {
            if (table[line].verb == *verb) {
                text += wrapped(all[line], text.empty() ? "usage: " : "       ");
            }
        }
    } else {
        text = "verbs:";
        for (const UsageLine &line : table) {
            if (!line.description.empty()) {
                // Appended piece by piece: gcc 12 at -O3 takes " " + string
                // for an overlapping copy.
                text += ' ';
                text += line.name;
            }
        }
        text += "\n";
    }
    return text + "Try '" + std::string(program) + " --help' for more information.\n";
}

std::string help_text()
{
    std::string text = synopsis_text() + std::string(before_verbs);
    for (const UsageLine &line : table) {
        if (!line.description.empty()) {
            text += described(line);
        }
    }
    return text + std::string(after_verbs);
}

}  // namespace pellmar::tool
