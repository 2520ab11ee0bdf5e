// SPDX-License-Identifier: MIT
#include "explore/common/explore_options.h"

#include "common/run_numbers.h"
#include "explore/common/record_lines.h"

#include <array>
#include <cstdlib>

namespace pellmar::explore {

namespace {

// Turns command-line words into an ExploreOptions, and turns that into a text record and back.
// Small tables pair an option's spelling with a pointer to the member it sets, so the parser, the
// record's writer and its reader can share them. parse_explore_options walks the words from left
// to right, storing values as it goes, and leaves the combinations to check_together at the end,
// since two options may come in either order. A refusal is a false return with a sentence for the
// user in `why`. options_record writes what differs from a default ExploreOptions, and
// options_of_record starts from such defaults and applies the lines.
struct NumberOption {
    const char *name;
    int32_t ExploreRange::*field;
    int32_t most;
};

// An option whose value is kept as text. An empty string in the field means that the option was
// not given, which is what check_together and options_record test for.
struct FileOption {
    const char *name;
    std::string ExploreOptions::*field;
};

// These go into the record as well: options_record and options_of_record both loop over this
// table, so a new entry here is parsed, written and read back without further code. The entries of
// front_end_file_options are parsed only.
constexpr std::array<FileOption, 3> file_options{{
    {"--trace", &ExploreOptions::trace_path},
    {"--plot", &ExploreOptions::plot_path},
    {"--replay", &ExploreOptions::replay_path},
}};

// --random's number is no range's, so it is read on its own.
bool parse_random(const std::string &value, ExploreOptions &options, std::string &why)
{
    // Zero is outside the range, which leaves 0 in random_schedules free to mean that --random was
    // not given. The upper limit is tested on the number already stored, so after a refusal the
    // field may hold a value that is too large.
    if (!pellmar::common::parse_positive_int32(value.c_str(), &options.random_schedules) ||
        options.random_schedules > most_random_schedules) {
        why = "--random must be a whole number from 1 to " + std::to_string(most_random_schedules) +
              ", not '" + value + "'";
        return false;
    }
    return true;
}

// The seed stays text, so "0" is a seed like another while an empty string means none was given.
// The digits are checked here because nothing converts them: a sign, a space or a 20th digit is
// refused. The largest seed, nineteen nines, is below 2^64 (18446744073709551616), which some
// 20-digit numbers are not.
bool parse_seed(const std::string &value, ExploreOptions &options, std::string &why)
{
    const bool digits =
        !value.empty() && value.size() <= 19 && value.find_first_not_of("0123456789") == std::string::npos;
    if (!digits) {
        why = "--seed must be a whole number of at most 19 digits, not '" + value + "'";
        return false;
    }
    options.seed = value;
    return true;
}

// The options that only the front end acts on: what it writes, and how
// it takes its operands.
constexpr std::array<FileOption, 3> front_end_file_options{{
    {"--json", &ExploreOptions::json_path},
    {"--junit", &ExploreOptions::junit_path},
    {"--commands", &ExploreOptions::commands_directory},
}};

// An option without a value: its presence sets the field to true, and no word sets it back to
// false.
struct FlagOption {
    const char *name;
    bool ExploreOptions::*field;
};

// Only the parser walks this table. A flag that the record must carry also needs a line of its own
// in options_record and in options_of_record, as discipline, all and parallel have.
constexpr std::array<FlagOption, 8> flag_options{{
    {"--discipline", &ExploreOptions::discipline},
    {"--no-sandbox", &ExploreOptions::no_sandbox},
    {"--sandbox-required", &ExploreOptions::sandbox_required},
    {"--all", &ExploreOptions::all},
    {"--each", &ExploreOptions::each},
    {"--from-results", &ExploreOptions::from_results},
    {"--csv", &ExploreOptions::csv},
    {"--parallel", &ExploreOptions::parallel},
}};

// Apart from NumberOption because a pointer to member names its class: these fields lie in
// ExploreOptions itself, those of NumberOption in its range.
struct SecondsOption {
    const char *name;
    int32_t ExploreOptions::*field;
    int32_t most;
};

// Each entry has its own upper limit, which parse_number applies and puts into its message.
constexpr std::array<SecondsOption, 2> seconds_options{{
    {"--time-limit", &ExploreOptions::time_limit_s, most_seconds},
    {"--hang-bound", &ExploreOptions::hang_bound_s, most_hang_bound},
}};

// Returns a pointer into `table`, or null when no entry matches. The pointer stays good because
// the tables passed here are constants that last as long as the program. The match is on the whole
// word: neither a shortened name nor "--items=3" finds --items, and the parser then calls the word
// unknown.
template <typename Table>
const typename Table::value_type *option_named(const Table &table, const std::string &word)
{
    for (const auto &candidate : table) {
        if (word == candidate.name) {
            return &candidate;
        }
    }
    return nullptr;
}

// Takes the number by reference, so that one function serves fields of ExploreRange and of
// ExploreOptions alike. As in parse_random, `number` may already be overwritten when a value over
// `most` is refused.
bool parse_number(const std::string &word, const std::string &value, int32_t most, int32_t &number,
                  std::string &why)
{
    if (!pellmar::common::parse_positive_int32(value.c_str(), &number) || number > most) {
        why = word + " must be a whole number from 1 to " + std::to_string(most) + ", not '" + value + "'";
        return false;
    }
    return true;
}

// What cannot go together, once every word is read.
bool check_together(const ExploreOptions &options, std::string &why)
{
    const ExploreRange &range = options.range;
    // The chain stops at the first conflict, so the user is told of one at a time, and the order
    // of the branches decides which.
    if (options.no_sandbox && options.sandbox_required) {
        why = "--no-sandbox and --sandbox-required ask for opposite things: give one";
    } else if (!options.seed.empty() && options.random_schedules == 0) {
        // A seed alone would have no effect on a search that draws nothing at random, so it is
        // refused rather than ignored.
        why = "--seed is the seed of --random's schedules: give --random N too";
    } else if (range.largest_producers + range.largest_consumers > most_threads) {
        // Each count has passed its own limit of most_threads - 1, but two such counts can still
        // add up to more than most_threads. Defaults count too: --producers given alone is added
        // to the default number of consumers.
        why = "at most " + std::to_string(most_threads) + " threads: --producers and --consumers add up to " +
              std::to_string(range.largest_producers + range.largest_consumers);
    } else if (options.random_schedules > 0 && (options.all || options.time_limit_s > 0)) {
        why = "--all and --time-limit are about a range's configurations: not with --random";
    } else if (options.each &&
               (!options.trace_path.empty() || !options.plot_path.empty() || !options.replay_path.empty())) {
        // Each of these three options names one file for one schedule, while --each may have a
        // failing schedule for every monitor.
        why =
            "--each explores many monitors: no --trace, --plot or --replay with it (the JSON has each "
            "schedule)";
    } else if (options.from_results && (options.each || !options.commands_directory.empty())) {
        why = "--from-results reads records: no --each or --commands with it";
    } else if (!options.commands_directory.empty() &&
               (!options.json_path.empty() || !options.junit_path.empty())) {
        why =
            "--commands only prints the commands, each writing its record into its directory: no --json or "
            "--junit with it";
    } else if (options.csv && !options.from_results) {
        why = "--csv is the form of --from-results's table";
    }
    // The result is read from `why` itself, so `why` must be empty when parsing starts: text left
    // from an earlier call would turn good options into a refusal.
    return why.empty();
}

// A side may have at most most_threads - 1 threads, because the other side needs at least one.
// Whether both sides fit together is left to check_together.
constexpr std::array<NumberOption, 4> number_options{{
    {"--producers", &ExploreRange::largest_producers, most_threads - 1},
    {"--consumers", &ExploreRange::largest_consumers, most_threads - 1},
    {"--capacity", &ExploreRange::largest_capacity, most_capacity},
    {"--items", &ExploreRange::largest_items, most_items},
}};

}  // namespace

// Ends with a line feed, so that explore_help can open with this text and go straight on.
std::string explore_usage()
{
    return "usage: pellmar-explore [--producers N] [--consumers N] [--capacity N] [--items N]\n"
           "                       [--thorough] [--random N [--seed S]] [--discipline] [--all]\n"
           "                       [--time-limit S] [--hang-bound S] [--parallel]\n"
           "                       [--json FILE] [--junit FILE] [--trace FILE]\n"
           "                       [--plot FILE.svg] [--replay PAGE.html]\n"
           "                       [--no-sandbox | --sandbox-required]\n"
           "                       MONITOR...\n"
           "       pellmar-explore --each [OPTION...] [--json FILE] [--junit FILE]\n"
           "                       DIR|MONITOR...\n"
           "       pellmar-explore --commands DIR [OPTION...] DIR|MONITOR...\n"
           "       pellmar-explore --from-results [--csv] [--junit FILE] RESULTS.json...\n"
           "       pellmar-explore --help | --version\n"
           "MONITOR: .c, .cpp, .o or .a files that implement pellmar.h\n";
}

// `manual` is put in front of " has the rest." in the last line, so it should read as the subject
// of that sentence.
std::string explore_help(const std::string &manual)
{
    // The limits in the text come from the constants that the parser checks, so they change
    // together. The defaults of 3 and the 81 configurations are plain text and must be kept in
    // step by hand. The 81: six pairs of up to four threads, each with 3 + 4 + 5 items over
    // capacities 1 to 3, make 72, and three pairs of five or six threads, at three capacities with
    // one item, make 9. --thorough gives those last 9 a second item.
    const std::string threads = std::to_string(most_threads - 1);
    return explore_usage() +
           "\n"
           "Runs producer and consumer threads over a monitor of one's own, one thread\n"
           "at a time, under every schedule of its lock, unlock, wait, signal and atomic\n"
           "calls (wake-ups without a signal among them), with every load and store of\n"
           "its sources checked for data races, and proves it for every schedule of the\n"
           "configurations explored, or shows the shortest schedule of its first\n"
           "failing configuration: the count out of range, an item lost, a deadlock, a\n"
           "data race, a busy wait, a crash. A monitor that works but departs from\n"
           "pellmar's discipline (one signal per put or get, before the unlock, never a\n"
           "broadcast) passes, with each departure named.\n"
           "\n"
           "The range: every configuration of 1 to --producers producers, 1 to\n"
           "--consumers consumers, capacity 1 to --capacity and 1 to --items items,\n"
           "fewest items and threads first. Without --items, a configuration of up to\n"
           "four threads goes to capacity + 2 items (the buffer full and two puts\n"
           "waiting), one of five or six threads to 1 (--thorough: 2). The defaults\n"
           "(3 of each and capacity 3) make 81 configurations, in one to two minutes on\n"
           "two processors; --thorough adds 9, and about a minute more; the time\n"
           "grows very fast with the threads and the items.\n"
           "\n"
           "  --producers N    the most producers, 1 to " +
           threads +
           " (default 3)\n"
           "  --consumers N    the most consumers, 1 to " +
           threads + " (default 3); at most " + std::to_string(most_threads) +
           " threads\n"
           "                   in all\n"
           "  --capacity N     the largest capacity, 1 to " +
           std::to_string(most_capacity) +
           " (default 3)\n"
           "  --items N        the most items, 1 to " +
           std::to_string(most_items) +
           " (default: as above)\n"
           "  --thorough       five and six threads to 2 items\n"
           "  --random N       instead, N schedules (1 to " +
           std::to_string(most_random_schedules) +
           ") of the one configuration\n"
           "                   at the top of the range (--items, or capacity +\n"
           "                   producers + 1 items), each chosen at random by thread\n"
           "                   priorities (PCT); the output says the chance of a find\n"
           "  --seed S         the seed of --random's schedules, to run them again\n"
           "                   (default: from the clock; the output says it)\n"
           "  --trace FILE     write the failing schedule as a trace, which\n"
           "                   pellmar-trace check reads\n"
           "  --discipline     fail a monitor that departs from pellmar's discipline\n"
           "  --plot FILE.svg  draw the failing schedule step by step\n"
           "  --replay PAGE.html\n"
           "                   write a page that replays the schedule step by step\n"
           "  --no-sandbox     run the monitor's code unconfined, for debugging (the\n"
           "                   sandbox: files outside pellmar-explore's own directory,\n"
           "                   sockets, new processes and signals refused, memory\n"
           "                   and processor time limited; the output's last line\n"
           "                   says which protections this machine gave)\n"
           "  --sandbox-required\n"
           "                   refuse to run (status 2) where the machine lacks one\n"
           "                   of the sandbox's protections, instead of a warning\n"
           "  --all            explore every configuration of the range, past a failing\n"
           "                   one, and report each\n"
           "  --time-limit S   stop after S seconds (build included): \"not decided\n"
           "                   within S s: N of M configurations complete\", status 3\n"
           "  --hang-bound S   a thread that runs S seconds without a call has hung\n"
           "                   (1 to " +
           std::to_string(most_hang_bound) + ", default " + std::to_string(default_hang_bound) +
           "): a spin with no call costs\n"
           "                   up to three times that for each configuration it fails\n"
           "  --parallel       search a configuration on every processor that no other\n"
           "                   configuration's search uses: the same verdict and\n"
           "                   failure, sooner at a large configuration, but its\n"
           "                   schedules and states counted may differ a little from\n"
           "                   run to run (which states are told apart depends a\n"
           "                   little on the order they are first reached in)\n"
           "  --json FILE      write the verdict as a JSON record (- for standard\n"
           "                   output; with --each, a record a line, JSON lines)\n"
           "\n"
           "Grading many monitors:\n"
           "  --each           explore each operand as a monitor of its own, a file of\n"
           "                   a directory too (a subdirectory is a monitor of its\n"
           "                   files), as many at once as there are processors; a\n"
           "                   line for each, in their order, and a table at the end\n"
           "  --junit FILE     the verdict as JUnit XML: a test case for each monitor,\n"
           "                   or for each configuration with --all\n"
           "  --commands DIR   instead, print a shell command for each monitor that\n"
           "                   writes its record to DIR, for GNU parallel or Slurm\n"
           "  --from-results   the operands are JSON records: their table\n"
           "  --csv            that table as CSV\n"
           "  --help           this help\n"
           "  --version        the version\n"
           "\n"
           "Exit status: 0 no failure (departures only named), 1 a schedule failed, 2 a\n"
           "bad command line or a monitor that does not build, blocks where the\n"
           "explorer cannot see, or makes a call the sandbox refuses, 3 not decided\n"
           "within --time-limit. With --each or --from-results: 0 every monitor\n"
           "without a failure, 1 any other verdict, 2 a bad command line or an output\n"
           "that cannot be written.\n" +
           manual + " has the rest.\n";
}

// Fills `options` as it reads, so after a false return it holds part of the command line and
// should not be used as a whole. An option given twice keeps its last value, while operands add up
// in their order. An empty list of operands is not refused here.
bool parse_explore_options(const std::vector<std::string> &words, ExploreOptions &options, std::string &why)
{
    bool operands_only = false;
    for (std::size_t at = 0; at < words.size(); ++at) {
        const std::string &word = words[at];
        // A lone "-" is an operand, and so is an empty word. After "--" everything is, which lets
        // a file name begin with a dash.
        if (operands_only || word.empty() || word[0] != '-' || word == "-") {
            options.monitor_files.push_back(word);
            continue;
        }
        if (word == "--") {
            operands_only = true;
            continue;
        }
        // The conditional expression picks one of three bool fields, and the assignment sets the
        // one picked. --thorough is here and not in flag_options because its field belongs to the
        // range.
        if (word == "--help" || word == "-h" || word == "--version" || word == "--thorough") {
            (word == "--version"    ? options.version
             : word == "--thorough" ? options.range.thorough
                                    : options.help) = true;
            continue;
        }
        if (const FlagOption *flag = option_named(flag_options, word)) {
            options.*(flag->field) = true;
            continue;
        }
        const FileOption *file_option = option_named(file_options, word);
        file_option = file_option != nullptr ? file_option : option_named(front_end_file_options, word);
        if (file_option != nullptr) {
            // The next word is the file name whatever it looks like: "--json -" has to work, and
            // "--trace --all" names a file "--all". An empty name is refused because an empty
            // field stands for an option not given.
            if (at + 1 == words.size() || words[at + 1].empty()) {
                why = word + (word == "--commands" ? " needs a directory" : " needs a file name");
                return false;
            }
            options.*(file_option->field) = words[++at];
            continue;
        }
        const NumberOption *option = option_named(number_options, word);
        const SecondsOption *seconds = option_named(seconds_options, word);
        // Tested before the value is looked for, so that a misspelt option at the end of the line
        // is called unknown and not told that it needs a number.
        if (option == nullptr && seconds == nullptr && word != "--random" && word != "--seed") {
            why = "unknown option " + word;
            return false;
        }
        if (at + 1 == words.size()) {
            why = word + " needs a number";
            return false;
        }
        const std::string &value = words[++at];
        if (word == "--random" || word == "--seed") {
            // Past the unknown-option test, a word other than these two was found in one of the
            // two number tables, so `seconds` is not null wherever `option` is.
            if (!(word == "--random" ? parse_random(value, options, why) : parse_seed(value, options, why))) {
                return false;
            }
        } else if (!(option != nullptr
                         ? parse_number(word, value, option->most, options.range.*(option->field), why)
                         : parse_number(word, value, seconds->most, options.*(seconds->field), why))) {
            return false;
        }
    }
    return check_together(options, why);
}

// A record's word is the option's name without its "--".
std::string options_record(const ExploreOptions &options)
{
    // Numbers equal to these defaults are left out, and options_of_record gets them from its own
    // default ExploreOptions. With a default capacity of 3, --capacity 3 writes nothing and
    // --capacity 4 writes the word "capacity" with "4". Writer and reader must therefore agree on
    // the defaults.
    const ExploreOptions defaults;
    std::string record;
    for (const NumberOption &option : number_options) {
        if (options.range.*(option.field) != defaults.range.*(option.field)) {
            record += record_line(option.name + 2, std::to_string(options.range.*(option.field)));
        }
    }
    for (const FileOption &option : file_options) {
        if (!(options.*(option.field)).empty()) {
            record += record_line(option.name + 2, options.*(option.field));
        }
    }
    if (options.random_schedules > 0) {
        record += record_line("random", std::to_string(options.random_schedules));
    }
    if (!options.seed.empty()) {
        record += record_line("seed", options.seed);
    }
    // A flag is a word with nothing after it, and a missing line reads back as false. The sandbox
    // flags, --each, --from-results and --csv are not written.
    if (options.discipline) {
        record += record_line("discipline");
    }
    if (options.all) {
        record += record_line("all");
    }
    if (options.parallel) {
        record += record_line("parallel");
    }
    if (options.hang_bound_s != defaults.hang_bound_s) {
        record += record_line("hang-bound", std::to_string(options.hang_bound_s));
    }
    if (options.time_limit_s > 0) {
        // The parser sets only the limit in seconds. deadline_ms, like results_path, gallery_path
        // and program_path below, comes from no command-line word, so the caller must fill it in
        // before it asks for the record.
        record += record_line("time-limit", std::to_string(options.time_limit_s)) +
                  record_line("deadline", std::to_string(options.deadline_ms));
    }
    if (!options.results_path.empty()) {
        record += record_line("results", options.results_path);
    }
    if (options.range.thorough) {
        record += record_line("thorough");
    }
    for (const std::string &file : options.monitor_files) {
        record += record_line("monitor", file);  // the names the steps' places are given in
    }
    if (!options.gallery_path.empty()) {
        record += record_line("gallery", options.gallery_path);
    }
    if (!options.program_path.empty()) {
        record += record_line("program", options.program_path);
    }
    return record;
}

// The inverse of options_record for the fields that it writes. A line whose word matches nothing
// is passed over. The limits and check_together are not applied again, so the record should be
// made from options that the parser has accepted.
ExploreOptions options_of_record(const std::string &record)
{
    ExploreOptions options;
    for (const RecordLine &line : record_lines(record)) {
        // Converted for every line, though only some hold a number: for a file name the result is
        // meaningless, and no branch for a text field uses it.
        const auto number = static_cast<int32_t>(std::strtol(line.rest.c_str(), nullptr, 10));
        for (const NumberOption &option : number_options) {
            if (line.word == option.name + 2) {
                options.range.*(option.field) = number;
            }
        }
        for (const FileOption &option : file_options) {
            if (line.word == option.name + 2) {
                options.*(option.field) = line.rest;
            }
        }
        // Each assignment from here on keeps the old value unless the line has its word, so the
        // lines may come in any order. A flag, once set, stays set.
        options.random_schedules = line.word == "random" ? number : options.random_schedules;
        options.seed = line.word == "seed" ? line.rest : options.seed;
        options.discipline = options.discipline || line.word == "discipline";
        options.all = options.all || line.word == "all";
        options.parallel = options.parallel || line.word == "parallel";
        options.hang_bound_s = line.word == "hang-bound" ? number : options.hang_bound_s;
        options.time_limit_s = line.word == "time-limit" ? number : options.time_limit_s;
        // Converted afresh with strtoll, since `number` has been narrowed to 32 bits, and
        // 2147483647 milliseconds are less than 25 days.
        options.deadline_ms =
            line.word == "deadline" ? std::strtoll(line.rest.c_str(), nullptr, 10) : options.deadline_ms;
        options.results_path = line.word == "results" ? line.rest : options.results_path;
        options.range.thorough = options.range.thorough || line.word == "thorough";
        // The one word that may repeat with each line kept: files are appended in the order of
        // their lines, which is the order options_record wrote them in.
        if (line.word == "monitor") {
            options.monitor_files.push_back(line.rest);
        }
        options.gallery_path = line.word == "gallery" ? line.rest : options.gallery_path;
        options.program_path = line.word == "program" ? line.rest : options.program_path;
    }
    return options;
}

}  // namespace pellmar::explore
