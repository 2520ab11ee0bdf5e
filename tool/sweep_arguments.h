// SPDX-License-Identifier: MIT
// The words of `pellmar-trace sweep`: the checks that turn them into
// SweepOptions, and the runs that the options then name.
#ifndef PELLMAR_TOOL_SWEEP_ARGUMENTS_H
#define PELLMAR_TOOL_SWEEP_ARGUMENTS_H

#include "trace/sweep_options.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pellmar::tool {

inline constexpr int32_t most_repeats = 1000;

// Sets options.repeat from the value of --repeat, or says what is wrong.
std::optional<std::string> take_repeat(const std::string &value, trace::SweepOptions &options);

// Called once the options are set: takes the six numbers, then judges the
// options together; says what is wrong, if anything.
std::optional<std::string> take_sweep_numbers(const std::vector<std::string> &words,
                                              trace::SweepOptions &options);

// The numbers of the run of `value`.
trace::RunConfig sweep_config(const trace::SweepOptions &options, int32_t value);

// Where run `repeat` (from 1) of `config` keeps its trace in `directory`:
// "DIR/10-4-4-20000-2-2.run1.trace".
std::string trace_name(const std::string &directory, const trace::RunConfig &config, int32_t repeat);

}  // namespace pellmar::tool

#endif
