// SPDX-License-Identifier: MIT
#include "tool/command_line.h"
#include "tool/verb_table.h"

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

// -h or --help anywhere before "--" asks for the help, whatever else is wrong.
bool help_asked(const std::vector<std::string> &arguments)
{
    // Option values are searched too: "run -o --help" asks for the help instead of naming a file
    // "--help".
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
    // strtoll would skip leading blanks and accept a plus sign, so " 5" and "+5" are refused here.
    // A misplaced minus, as in "5-3", passes this check and fails below, where `end` stops at the
    // second '-'.
    if (text.empty() || text.find_first_not_of("-0123456789") != std::string::npos) {
        return std::nullopt;
    }
    const int saved_errno = errno;
    // On overflow strtoll returns the nearest limit and sets ERANGE, but it never clears errno.
    // Without this reset an old error would make a good number look bad.
    errno = 0;
    char *end = nullptr;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    // "-" alone has no digits, so `end` stays at the start of the text and the word is refused.
    const bool good = errno == 0 && end != text.c_str() && *end == '\0';
    errno = saved_errno;
    return good ? std::optional<int64_t>(value) : std::nullopt;
}

// A word that starts with '-' and is not a number ("-4" is a bad number,
// for the numbers' own check to name, not an option).
bool looks_like_option(const std::string &word)
{
    // A lone "-" is too short and stays a positional word. "--" does count as an option here, and
    // take_options needs that to reach its own branch for it.
    return word.size() > 1 && word[0] == '-' && !(word[1] >= '0' && word[1] <= '9');
}

std::optional<UsageError> take_window_edge(std::optional<int64_t> &edge, const OptionSpec &option,
                                           const std::string &value)
{
    const auto ms = parse_ms(value);
    if (!ms) {
        return UsageError{std::string(option.spelling) + " needs a time in whole ms, not \"" + value + "\""};
    }
    // Set only once the value has parsed; when the option is repeated, the last value wins.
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

std::optional<UsageError> take_runs(int32_t &runs, const std::string &value)
{
    if (!common::parse_positive_int32(value.c_str(), &runs)) {
        return UsageError{"--runs needs a whole number from 1 to 2147483647, not \"" + value + "\""};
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
    // There is no default case, so a compiler that warns about unhandled enumerators can point out
    // a new Setting that is not handled here.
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
            // value() throws when `sweep` is empty, and parse_verb fills it for Verb::sweep alone,
            // so the option table must offer the sweep settings to no other verb.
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
            // `live` has three states: unset, true and false. Giving --live twice is accepted, but
            // --no-live after --live compares true with false and is refused.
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
        case Setting::monitor_path:
            invocation.monitor_path = value;
            break;
        case Setting::runs:
            return take_runs(invocation.runs, value);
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
        // Moves the caller's index onto the value, so the loop in take_options goes on after it.
        // The value is taken whatever it looks like: "--from -5" works, and "-o --json" names a
        // file "--json".
        if (++i == arguments.size()) {
            return UsageError{word + " needs " + std::string(option->missing)};
        }
        value = arguments[i];
    }
    // The verbs take an empty path for none.
    if (option->placeholder.empty() || !value.empty()) {
        // Stores the table's spelling, which check_required searches for. With an empty value a
        // required option therefore still counts as missing, although it was typed.
        sorted.given.push_back(option->spelling);
    }
    // Runs for an empty value too: a path is then set to empty, while --from and --to refuse it in
    // parse_ms.
    return apply(*option, value, invocation);
}

// Sorts the words after the verb into options and positional words.
std::optional<UsageError> take_options(const std::vector<std::string> &arguments, Invocation &invocation,
                                       Sorted &sorted)
{
    bool options_ended = false;
    // Starts at 1 because arguments[0] is the verb.
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        const std::string &word = arguments[i];
        // After the first "--" every word is positional, a second "--" included, so a file whose
        // name starts with '-' can still be given.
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
    // The words are kept as typed, beside the parsed numbers. This has to follow parse_numbers,
    // which reads them, and leaves `positional` not to be used again.
    invocation.run_arguments = std::move(positional);
    return std::nullopt;
}

std::optional<UsageError> take_trace_words(std::vector<std::string> &positional, Invocation &invocation)
{
    constexpr std::size_t six = common::run_number_count;
    // Accepts 0, 1, 6 or 7 words: nothing, a file, the numbers, or the numbers and then a file.
    if (positional.size() != 0 && positional.size() != 1 && positional.size() != six &&
        positional.size() != six + 1) {
        return UsageError{"give the six numbers, a file, both, or neither"};
    }
    // Six words are always read as numbers, so a file can only be the single word or the seventh.
    if (positional.size() >= six) {
        auto numbers = parse_numbers(std::span(positional).first(six));
        if (auto *error = std::get_if<UsageError>(&numbers)) {
            return *error;
        }
        invocation.config = std::get<RunConfig>(numbers);
        // Leaves at most the file: of seven words one remains, of six none. A single word never
        // comes through here and is still in place below.
        positional.erase(positional.begin(), positional.begin() + six);
    }
    if (!positional.empty()) {
        invocation.input_path = positional[0];
    }
    return std::nullopt;
}

std::optional<UsageError> take_ideal_words(std::vector<std::string> &positional, Invocation &invocation)
{
    // Ruling out the other counts first means take_trace_words finds the numbers and no file, so
    // `input_path` is left alone.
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

std::optional<UsageError> take_words(Words words, std::vector<std::string> &positional,
                                     Invocation &invocation)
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
    // Goes through the options in the table's order and reports the first one missing.
    for (const OptionSpec &option : line.options) {
        if (needed(line.verb, option.spelling) &&
            std::find(sorted.given.begin(), sorted.given.end(), option.spelling) == sorted.given.end()) {
            return UsageError{std::string(line.name) + " needs " + option_item(option)};
        }
    }
    // Each of many runs is checked and let go: there is no one trace to keep.
    const bool outputs = !invocation.output_path.empty() || !invocation.plot_path.empty() ||
                         !invocation.export_path.empty() || invocation.live;
    // `live` counts as soon as it holds a value, so --no-live is refused here as well as --live.
    if (invocation.runs > 1 && outputs) {
        return UsageError{"--runs more than 1 takes no -o, --plot, --export, --live or --no-live"};
    }
    const TimeWindow &window = invocation.window;
    // Compared only after all options are read, since the two may come in either order. Equal
    // edges pass, and so does one edge without the other.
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
    // Must happen before take_options, whose sweep settings write into it.
    if (verb == Verb::sweep) {
        invocation.sweep.emplace();
    }
    Sorted sorted;
    // Options are sorted out first because only then is it known which words are positional. Each
    // later step runs only if those before it succeeded, so the user sees the first error alone.
    auto error = take_options(arguments, invocation, sorted);
    if (!error) {
        error = take_words(first_line(verb).words, sorted.positional, invocation);
    }
    if (!error) {
        error = check_required(invocation, sorted);
    }
    if (error) {
        // The helpers above build their errors without a verb; it is filled in here for all of
        // them.
        error->verb = verb;
        return *error;
    }
    return invocation;
}

}  // namespace

ParsedCommandLine parse_command_line(const std::vector<std::string> &arguments)
{
    // The checks below read arguments[0], so an empty list must be turned away first.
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
    // Asked only once the verb is known: "foo --help" is an unknown verb, while "run 1 2 --help"
    // gives the help before anyone counts the numbers.
    if (help_asked(arguments)) {
        return HelpWanted{};
    }
    return parse_verb(arguments, *verb);
}

}  // namespace pellmar::tool
