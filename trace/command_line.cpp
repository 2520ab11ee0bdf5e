// SPDX-License-Identifier: MIT
#include "trace/command_line.h"

#include "trace/text_format.h"

#include "common/run_numbers.h"

#include <array>
#include <cerrno>
#include <cstdlib>

namespace pellmar_trace {

// These usage lines also open help_text, as a separate copy, so a change to an option's syntax has
// to be made in both strings.
const char *const synopsis_text =
    "usage: pellmar-trace check [--partial] [NUMBERS] [FILE]\n"
    "       pellmar-trace stats [--json] [--partial] [NUMBERS] [FILE]\n"
    "       pellmar-trace plot -o OUT.svg [--from MS] [--to MS] [--partial]\n"
    "                          [NUMBERS] [FILE]\n"
    "       pellmar-trace export -o OUT.json [--from MS] [--to MS] [--partial]\n"
    "                            [NUMBERS] [FILE]\n"
    "       pellmar-trace run [-o TRACE] [--plot OUT.svg] [--export OUT.json] NUMBERS\n"
    "       pellmar-trace ideal [-o TRACE] NUMBERS\n"
    "       pellmar-trace sweep [--repeat K] [--plot OUT.svg] [--json] [-o DIR]\n"
    "                           NUMBERS\n"
    "       pellmar-trace sweep --commands -o DIR [--repeat K] NUMBERS\n"
    "       pellmar-trace sweep --traces DIR [--repeat K] [--plot OUT.svg] [--json]\n"
    "                           NUMBERS\n"
    "       pellmar-trace --help | --version\n";

// Nothing ties this text to the parser. A change to verb_named, to the options that take_options
// and option_value accept, or to the word counts that the take_..._words functions allow must be
// repeated here by hand.
const char *const help_text =
    "usage: pellmar-trace check [--partial] [NUMBERS] [FILE]\n"
    "       pellmar-trace stats [--json] [--partial] [NUMBERS] [FILE]\n"
    "       pellmar-trace plot -o OUT.svg [--from MS] [--to MS] [--partial]\n"
    "                          [NUMBERS] [FILE]\n"
    "       pellmar-trace export -o OUT.json [--from MS] [--to MS] [--partial]\n"
    "                            [NUMBERS] [FILE]\n"
    "       pellmar-trace run [-o TRACE] [--plot OUT.svg] [--export OUT.json] NUMBERS\n"
    "       pellmar-trace ideal [-o TRACE] NUMBERS\n"
    "       pellmar-trace sweep [--repeat K] [--plot OUT.svg] [--json] [-o DIR]\n"
    "                           NUMBERS\n"
    "       pellmar-trace sweep --commands -o DIR [--repeat K] NUMBERS\n"
    "       pellmar-trace sweep --traces DIR [--repeat K] [--plot OUT.svg] [--json]\n"
    "                           NUMBERS\n"
    "       pellmar-trace --help | --version\n"
    "\n"
    "Reads a trace written by test-pellmar from FILE, or from standard input\n"
    "when FILE is absent or \"-\".\n"
    "\n"
    "  check   verify the trace: print \"ok: ...\" or its first violation\n"
    "  stats   summarise the run: duration, throughput, buffer occupancy, waits;\n"
    "          --json prints the same as one JSON document\n"
    "  plot    draw the buffer's count over time and each worker's busy and\n"
    "          waiting time as an SVG picture, written to OUT.svg; --from and\n"
    "          --to draw only that window\n"
    "  export  write the run in the Trace Event format (JSON) that Perfetto,\n"
    "          chrome://tracing and speedscope open: a track per worker and\n"
    "          the buffer's count; --from and --to export only that window\n"
    "  run     run test-pellmar with NUMBERS, check its trace as it comes, and\n"
    "          print the summary and then the verdict (on standard error when\n"
    "          an output is \"-\"); -o keeps the trace, --plot and --export\n"
    "          write the picture and the export; shows progress while\n"
    "          standard error is a terminal\n"
    "  ideal   write the trace that NUMBERS give on a machine where locks and\n"
    "          wake-ups cost nothing and every sleep lasts what was drawn\n"
    "  sweep   run test-pellmar K times (default 3) for each value of the one\n"
    "          number given as a comma list (10 1,2,4 4 2000 2 2), and print a\n"
    "          row per value; --json prints every run, --plot draws the chart,\n"
    "          -o keeps the traces in DIR; --commands prints one shell command\n"
    "          a run for a batch system instead, --traces DIR reads what they\n"
    "          wrote\n"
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

namespace {

// Matches the whole word, with case, and accepts no abbreviation. The empty result becomes the
// "unknown verb" error in parse_command_line.
std::optional<Verb> verb_named(const std::string &word)
{
    static constexpr std::array<std::pair<const char *, Verb>, 7> verbs{{{"check", Verb::check},
                                                                         {"stats", Verb::stats},
                                                                         {"plot", Verb::plot},
                                                                         {"export", Verb::export_trace},
                                                                         {"run", Verb::run},
                                                                         {"ideal", Verb::ideal},
                                                                         {"sweep", Verb::sweep}}};
    for (const auto &[name, verb] : verbs) {
        if (word == name) {
            return verb;
        }
    }
    return std::nullopt;
}

// The six numbers, or a message naming the first bad one.
std::variant<RunConfig, UsageError> parse_numbers(const std::vector<std::string> &words)
{
    // The order is that of the words on the command line: names[i] is the name used in the message
    // about words[i].
    static constexpr std::array<const char *, 6> names{"buffsize", "producers",      "consumers",
                                                       "items",    "producer_delay", "consumer_delay"};
    std::array<int32_t, 6> values{};
    // The caller must have made sure of at least six words, as there is no check of the size here;
    // a seventh is left unread. Stops at the first bad word, so "10 x y 2000 2 2" complains of
    // producers only.
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (!pellmar::parse_positive_int32(words[i].c_str(), &values[i])) {
            return UsageError{std::string(names[i]) + " must be a whole number from 1 to 2147483647, not \"" +
                              words[i] + "\""};
        }
    }
    // The values go in by position and share one type, so reordering the fields of RunConfig would
    // mix them up without a compile error.
    return RunConfig{values[0], values[1], values[2], values[3], values[4], values[5]};
}

// Reads a whole decimal number of ms, negative ones included; returns nothing for an empty,
// malformed or overflowing word.
std::optional<int64_t> parse_ms(const std::string &text)
{
    // strtoll by itself would skip leading blanks and take a plus sign, so " 5" and "+5" are
    // refused here. A misplaced minus gets through, and the test after the conversion catches it:
    // "5-3" stops before the end of the text, and "-" converts nothing.
    if (text.empty() || text.find_first_not_of("-0123456789") != std::string::npos) {
        return std::nullopt;
    }
    const int saved_errno = errno;
    // On overflow strtoll returns the nearest limit, which looks like a real value; only ERANGE
    // tells them apart, and errno has to be 0 beforehand for that to show. The caller's errno is
    // put back afterwards.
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
    // A lone "-" is too short to be an option and so stays a positional word, the name for
    // standard input. "--" does count as one, which lets take_options see it.
    return word.size() > 1 && word[0] == '-' && !(word[1] >= '0' && word[1] <= '9');
}

// Which options take a value, for each verb; nullptr for none.
std::string *option_value(Invocation &invocation, const std::string &word)
{
    // The pointer leads into `invocation` itself, so storing through it sets the field. nullptr
    // makes take_options refuse the word, unless it is a flag or a window edge that the verb
    // takes; that is how "stats -o x" becomes an unknown option.
    switch (invocation.verb) {
        case Verb::plot:
        case Verb::export_trace:
        case Verb::ideal:
            return word == "-o" ? &invocation.output_path : nullptr;
        case Verb::run:
            if (word == "-o") {
                return &invocation.output_path;
            }
            if (word == "--plot") {
                return &invocation.plot_path;
            }
            return word == "--export" ? &invocation.export_path : nullptr;
        case Verb::check:
        case Verb::stats:
        // sweep never reaches this function from parse_command_line, which hands its words to
        // parse_sweep_options.
        case Verb::sweep:
            return nullptr;
    }
    return nullptr;
}

// `option` must be "--from" or "--to", as anything but "--from" sets the end of the window. An
// edge given twice keeps the last value. The order of the two edges is left to check_required,
// since either may come first.
std::optional<UsageError> take_window_edge(Invocation &invocation, const std::string &option,
                                           const std::string &value)
{
    const auto ms = parse_ms(value);
    if (!ms) {
        return UsageError{option + " needs a time in whole ms, not \"" + value + "\""};
    }
    (option == "--from" ? invocation.window.from_ms : invocation.window.to_ms) = ms;
    return std::nullopt;
}

// Sorts the words after the verb into options and positional words.
std::optional<UsageError> take_options(const std::vector<std::string> &arguments, Invocation &invocation,
                                       std::vector<std::string> &positional)
{
    // Set by "--", after which every word is positional, even one that starts with '-'.
    bool options_ended = false;
    // Word 0 is the verb, which the caller has already read.
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        const std::string &word = arguments[i];
        if (options_ended || !looks_like_option(word)) {
            positional.push_back(word);
            continue;
        }
        // The window's edges are numbers and not strings, so they cannot go through the string
        // pointer that option_value gives and need a way of their own.
        const bool window_edge = (invocation.verb == Verb::export_trace || invocation.verb == Verb::plot) &&
                                 (word == "--from" || word == "--to");
        std::string *value = option_value(invocation, word);
        // The order of these branches matters. Words that take no value come first, then unknown
        // options, and only then does ++i step on to a value, so a flag never swallows the word
        // after it.
        if (word == "--") {
            options_ended = true;
        } else if (word == "--json" && invocation.verb == Verb::stats) {
            // For any other verb "--json" fails this test, has no value to fill, and ends up as an
            // unknown option.
            invocation.json = true;
        } else if (word == "--partial" && invocation.verb != Verb::run && invocation.verb != Verb::ideal) {
            // run and ideal refuse "--partial" as an unknown option.
            invocation.partial = true;
        } else if (value == nullptr && !window_edge) {
            // From here on the word is known to take a value: either `value` points to a field or
            // the word is a window edge.
            return UsageError{"unknown option \"" + word + "\""};
        } else if (++i == arguments.size()) {
            // The increment moves i to the value, and the loop's own increment then passes it. In
            // "plot -o a.svg t", i goes from 1 to 2 for a.svg and the next round starts at "t".
            // The value is taken whatever it looks like, so "--from -5" works.
            return UsageError{word + (word == "-o" ? " needs a file name" : " needs a value")};
        } else if (window_edge) {
            if (auto error = take_window_edge(invocation, word, arguments[i])) {
                return error;
            }
        } else {
            *value = arguments[i];
        }
    }
    return std::nullopt;
}

// run judges the numbers as the other verbs do, before anything starts;
// test-pellmar's own judgement still comes through if it refuses them.
std::optional<UsageError> take_run_words(std::vector<std::string> &positional, Invocation &invocation)
{
    // run makes its own trace, so unlike the verbs that read one it takes no file after the
    // numbers.
    if (positional.size() != 6) {
        return UsageError{"run takes the six numbers of test-pellmar, not " +
                          counted(positional.size(), "word", "words")};
    }
    auto numbers = parse_numbers(positional);
    if (auto *error = std::get_if<UsageError>(&numbers)) {
        return *error;
    }
    invocation.config = std::get<RunConfig>(numbers);
    // The numbers are kept twice, parsed in config and here as the words that were typed. The move
    // leaves `positional` without dependable contents, so the caller must not read it afterwards.
    invocation.run_arguments = std::move(positional);
    return std::nullopt;
}

std::optional<UsageError> take_trace_words(std::vector<std::string> &positional, Invocation &invocation)
{
    // The count alone decides what the words are: 1 is a file, 6 are the numbers, 7 are the
    // numbers and then a file. "check 10" therefore reads a file named 10, and 2 to 5 words are
    // refused rather than guessed at.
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
        // Removing the numbers brings a seventh word, the file, to the front, so that both forms
        // with a file find it at index 0.
        positional.erase(positional.begin(), positional.begin() + 6);
    }
    // Without a file, input_path keeps the value that Invocation starts with.
    if (!positional.empty()) {
        invocation.input_path = positional[0];
    }
    return std::nullopt;
}

// Exactly six words make take_trace_words parse the numbers and find no file left, so input_path
// stays untouched.
std::optional<UsageError> take_ideal_words(std::vector<std::string> &positional, Invocation &invocation)
{
    if (positional.size() != 6) {
        return UsageError{"ideal takes the six numbers of test-pellmar"};
    }
    return take_trace_words(positional, invocation);
}

// Holds the rules that need the whole command line, which is why it runs after the options and the
// words have been taken. Only plot and export insist on an output here; run and ideal may go
// without.
std::optional<UsageError> check_required(const Invocation &invocation)
{
    if (invocation.verb == Verb::plot && invocation.output_path.empty()) {
        return UsageError{"plot needs -o OUT.svg"};
    }
    if (invocation.verb == Verb::export_trace && invocation.output_path.empty()) {
        return UsageError{"export needs -o OUT.json"};
    }
    const TimeWindow &window = invocation.window;
    // Two edges are compared only when both were given. Equal ones pass, so "--from 5 --to 5" is
    // accepted, while "--from 6 --to 5" is refused.
    if (window.from_ms && window.to_ms && *window.from_ms > *window.to_ms) {
        return UsageError{"--from " + std::to_string(*window.from_ms) + " is after --to " +
                          std::to_string(*window.to_ms)};
    }
    return std::nullopt;
}

}  // namespace

// The first word has to be the verb, or a request for help or the version. Options and positional
// words are sorted next, then the words are judged by the verb's own rule, and the rules for the
// whole come last. The first error found is the one returned.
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
    // The verb must be known before the options are read, because the same word can be valid for
    // one verb and unknown to another.
    const auto verb = verb_named(arguments[0]);
    if (!verb) {
        return UsageError{"unknown verb \"" + arguments[0] + "\""};
    }
    // Help is looked for before anything else is judged, so it is given even when the rest of the
    // line is wrong. It also wins where a value is expected: "plot -o --help" prints help. The
    // scan stops at "--", which leaves a way to name a file "--help".
    for (const std::string &word : arguments) {
        if (word == "--") {
            break;
        }
        if (word == "--help" || word == "-h") {
            return HelpWanted{};
        }
    }
    Invocation invocation;
    invocation.verb = *verb;
    // sweep has a parser of its own for all the words after the verb, since one of its numbers may
    // be a comma list, which parse_numbers does not provide for. It returns without passing
    // through take_options or check_required.
    if (*verb == Verb::sweep) {
        auto sweep = parse_sweep_options({arguments.begin() + 1, arguments.end()});
        if (auto *message = std::get_if<std::string>(&sweep)) {
            return UsageError{*message};
        }
        invocation.sweep = std::get<SweepOptions>(std::move(sweep));
        return invocation;
    }
    std::vector<std::string> positional;
    if (auto error = take_options(arguments, invocation, positional)) {
        return *error;
    }
    // check, stats, plot and export share take_trace_words, as each reads a trace from a file or
    // standard input.
    auto error = *verb == Verb::run     ? take_run_words(positional, invocation)
                 : *verb == Verb::ideal ? take_ideal_words(positional, invocation)
                                        : take_trace_words(positional, invocation);
    // Skipped after a bad word, so that the earlier error is kept and not overwritten.
    if (!error) {
        error = check_required(invocation);
    }
    if (error) {
        return *error;
    }
    return invocation;
}

}  // namespace pellmar_trace
