// SPDX-License-Identifier: MIT
// One run of a sweep: test-pellmar started with its numbers, its trace
// checked and summed up as it streams (and kept, when asked), progress shown
// on a terminal; or a trace that a batch system wrote, read back the same
// way.
#ifndef PELLMAR_TOOL_SWEEP_RUNNER_H
#define PELLMAR_TOOL_SWEEP_RUNNER_H

#include "tool/progress_display.h"
#include "tool/system_layer.h"
#include "tool/tool_error.h"
#include "trace/trace_check.h"
#include "trace/trace_stats.h"

#include <string>

namespace pellmar::tool {

struct RunOutcome {
    enum class End { done, invalid, child_failed, interrupted, failed };
    End end = End::done;
    trace::Verdict verdict;     // of the trace, for done and invalid
    trace::StatsReport report;  // for done
    MaybeError error;           // how test-pellmar failed, for child_failed; what went wrong, for failed
    int signal_number = 0;      // for interrupted
};

// Runs test-pellmar with `config`, keeping its trace in `trace_path` when
// that is not empty: `program`, or the one find_test_pellmar() finds.
RunOutcome run_once(const trace::RunConfig &config, const std::string &trace_path, const StopSignals &signals,
                    ProgressDisplay &display, const std::string &program = {});

// Reads and checks the trace of `config` that `trace_path` holds.
RunOutcome read_once(const trace::RunConfig &config, const std::string &trace_path);

}  // namespace pellmar::tool

#endif
