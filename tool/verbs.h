// SPDX-License-Identifier: MIT
// The verbs of pellmar-trace; each returns the program's exit status.
#ifndef PELLMAR_TOOL_VERBS_H
#define PELLMAR_TOOL_VERBS_H

#include "tool/command_line.h"

#include <cstdint>
#include <string>

namespace pellmar::tool {

int check_verb(const Invocation &invocation);
int stats_verb(const Invocation &invocation);
int plot_verb(const Invocation &invocation);
int step_plot_verb(const Invocation &invocation);  // plot --steps
int replay_verb(const Invocation &invocation);
int export_verb(const Invocation &invocation);
int run_verb(const Invocation &invocation);
int ideal_verb(const Invocation &invocation);
int sweep_verb(const Invocation &invocation);

// plot and export of the trace that `input` holds (`name` in messages),
// to invocation.output_path: what run draws from the trace it kept.
int plot_trace(int input, const std::string &name, const Invocation &invocation);
int export_trace(int input, const std::string &name, const Invocation &invocation);

// Says on standard error that the window holds nothing of a run that runs
// from 0 to run_end_ms, if it does not: every verb's one rule.
void note_missed_window(const trace::TimeWindow &window, int64_t run_end_ms);

}  // namespace pellmar::tool

#endif
