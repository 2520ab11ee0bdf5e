// SPDX-License-Identifier: MIT
// What `pellmar-trace sweep` is asked to do: the six numbers, one of them a
// comma list of the values to run, how often each, and where the results go.
#ifndef PELLMAR_TRACE_SWEEP_OPTIONS_H
#define PELLMAR_TRACE_SWEEP_OPTIONS_H

#include "trace/trace_line.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pellmar_trace {

inline constexpr int32_t most_repeats = 1000;

struct SweepOptions {
    int32_t repeat = 3;       // --repeat K: runs of each value
    std::string plot_path;    // --plot OUT.svg
    bool json = false;        // --json
    std::string directory;    // -o DIR: where every trace is kept
    bool commands = false;    // --commands: print a shell command a run instead
    std::string traces_path;  // --traces DIR: read the traces a batch system wrote
    RunConfig base{};         // the numbers, the varied one at its first value
    std::size_t varied = 0;   // which of the six, in command-line order
    std::vector<int32_t> values;
};

// "buffsize", "producers", ..., "consumer_delay": the name of number `index`.
const char *number_name(std::size_t index);

// The numbers of the run of `value`.
RunConfig sweep_config(const SweepOptions &options, int32_t value);

// Where run `repeat` (from 1) of `config` keeps its trace in `directory`:
// "DIR/10-4-4-20000-2-2.run1.trace".
std::string trace_name(const std::string &directory, const RunConfig &config, int32_t repeat);

// Sets options.repeat from the value of --repeat, or says what is wrong.
std::optional<std::string> take_repeat(const std::string &value, SweepOptions &options);

// Called once the options are set: takes the six numbers, then judges the
// options together; says what is wrong, if anything.
std::optional<std::string> take_sweep_numbers(const std::vector<std::string> &words, SweepOptions &options);

}  // namespace pellmar_trace

#endif
