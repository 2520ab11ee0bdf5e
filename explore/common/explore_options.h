// SPDX-License-Identifier: MIT
// pellmar-explore's options: what the front end reads from its command line
// and hands on, as a record, to the explorer program it links.
#ifndef PELLMAR_EXPLORE_EXPLORE_OPTIONS_H
#define PELLMAR_EXPLORE_EXPLORE_OPTIONS_H

#include <cstdint>
#include <string>
#include <vector>

namespace pellmar::explore {

// The configurations explored: every number of producers, consumers and
// capacity from 1 to its largest, and items from 1 to `largest_items`, or,
// when that is 0, as far as explorer/configurations.h's largest_items says.
struct ExploreRange {
    int32_t largest_producers = 3;
    int32_t largest_consumers = 3;
    int32_t largest_capacity = 3;  // a signal given only on full to not full is no fault at capacity 1
    int32_t largest_items = 0;
    bool thorough = false;  // --thorough: five and six threads go to 2 items
};

// Beyond these the schedules are too many to explore in a lifetime, and a
// step's alternatives no longer fit the schedule's record.
inline constexpr int32_t most_threads = 8;
inline constexpr int32_t most_capacity = 16;
inline constexpr int32_t most_items = 16;
inline constexpr int32_t most_random_schedules = 1000000;
inline constexpr int32_t most_seconds = 86400;     // --time-limit: a day
inline constexpr int32_t most_hang_bound = 3600;   // --hang-bound: an hour
inline constexpr int32_t default_hang_bound = 10;  // engine::default_hang_bound_s

// The exit status of a monitor that was not decided within --time-limit.
inline constexpr int out_of_time_status = 3;

struct ExploreOptions {
    ExploreRange range;
    std::string trace_path;                     // --trace: the failing schedule as a trace
    std::string plot_path;                      // --plot: the failing schedule drawn
    std::string replay_path;                    // --replay: the page that steps through the schedule
    int32_t random_schedules = 0;               // --random: schedules chosen by priorities instead
    std::string seed;                           // --seed: their seed, digits; drawn from the clock when empty
    std::vector<std::string> monitor_files;     // the operands
    std::string gallery_path;                   // the gallery of mistakes (docs/mistakes.md) where it is found
    std::string program_path;                   // the explorer program's own file, for its line tables
    bool discipline = false;                    // --discipline: a departure from pellmar's discipline fails
    bool no_sandbox = false;                    // --no-sandbox: the monitor's code runs unconfined
    bool sandbox_required = false;              // --sandbox-required: refuse to run without every protection
    bool all = false;                           // --all: every configuration, past a failing one
    int32_t time_limit_s = 0;                   // --time-limit: 0 for none
    int32_t hang_bound_s = default_hang_bound;  // --hang-bound
    std::string json_path;                      // --json: the verdict as a JSON record
    std::string junit_path;                     // --junit: the verdicts as JUnit XML
    bool each = false;                          // --each: every operand (or file of a directory) a monitor
    std::string commands_directory;             // --commands DIR: print a command a monitor instead
    bool from_results = false;                  // --from-results: the operands are JSON records to merge
    bool csv = false;                           // --csv: the table as CSV
    bool parallel = false;                      // --parallel: one configuration on several processors
    // Set by the front end for the explorer, never on a command line: when
    // --time-limit's time is up (CLOCK_MONOTONIC, in milliseconds), and
    // the file where the explorer writes its part of the JSON record.
    int64_t deadline_ms = 0;
    std::string results_path;
    bool help = false;
    bool version = false;
};

// Reads argv[1..]. On a bad argument returns false with `why` set to one
// line that names it. Only the front end reads a command line: it hands
// what it read on to the explorer program as a record.
bool parse_explore_options(const std::vector<std::string> &words, ExploreOptions &options, std::string &why);

// The options that the explorer program acts on, as a record
// (explore/common/record_lines.h), a line each that differs from the
// default: "producers 3", "seed 12", "trace FILE", "discipline", ...,
// and "monitor FILE" for each of the monitor's files.
std::string options_record(const ExploreOptions &options);
// The options of such a record.
ExploreOptions options_of_record(const std::string &record);

std::string explore_usage();
// --help: the usage, what the explorer does, how the range of
// configurations is chosen and what each option does, and last `manual`,
// the command that opens the manual.
std::string explore_help(const std::string &manual);

// The environment variable by which pellmar-explore tells the explorer
// program the file of its options' record.
inline constexpr const char options_variable[] = "PELLMAR_EXPLORE_OPTIONS";

// The environment variable by which pellmar-explore tells the explorer
// program the file that names the monitor's data: "data" and a symbol a
// line, or "stateless" and why its state cannot be known.
inline constexpr const char monitor_data_variable[] = "PELLMAR_EXPLORE_MONITOR_DATA";

// The descriptor (its number) on which the explorer program writes its last
// record, "verdict STATUS", as its last act: the write end of a pipe that
// pellmar-explore reads, and that every process running the monitor's
// code closes before it runs any.
inline constexpr const char verdict_fd_variable[] = "PELLMAR_EXPLORE_VERDICT_FD";

// The environment variable by which pellmar-explore --each tells each
// monitor's run how many configurations it may search at once: its share
// of the processors, the runs themselves being many at once.
inline constexpr const char searches_variable[] = "PELLMAR_EXPLORE_SEARCHES";

}  // namespace pellmar::explore

#endif
