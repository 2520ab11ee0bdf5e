// SPDX-License-Identifier: MIT
// Whether `run` watches test-pellmar live, through a pseudo-terminal, on
// which the C library writes each line as it comes, or reads a pipe, into
// which it writes blocks of about a hundred lines. A line at a time costs
// little where the workers mostly sleep, but much on a busy, contended run
// (BENCHMARKS.md), so a run goes live only when it writes few lines a
// second: at most live_lines_per_second by the bound of its numbers alone,
// four lines an item.
#ifndef PELLMAR_TOOL_LIVE_OUTPUT_H
#define PELLMAR_TOOL_LIVE_OUTPUT_H

#include "trace/trace_line.h"

#include <optional>
#include <string_view>

namespace pellmar::tool {

inline constexpr double live_lines_per_second = 1000;

// The most lines a second that a run of `config` can write.
double bound_lines_per_second(const trace::RunConfig &config);

// Live when asked (--live, --no-live), else by the bound.
bool choose_live(const trace::RunConfig &config, std::optional<bool> asked);

// What the progress line says of the output: "live" or "block-buffered".
std::string_view buffering_word(bool live);

}  // namespace pellmar::tool

#endif
