// SPDX-License-Identifier: MIT
// run --runs N: test-pellmar run N times with the same numbers, each trace
// checked as it comes and let go; then the first failure's verdict and how
// many of the runs failed, with how long the runs took. One passing run
// proves little of a monitor: the fault may need a schedule that the
// timing of this machine seldom gives. Each line is written whole, not
// fitted to a width.
#ifndef PELLMAR_TOOL_REPEATED_RUNS_H
#define PELLMAR_TOOL_REPEATED_RUNS_H

#include "tool/command_line.h"

#include <string>

namespace pellmar::tool {

// Exit status: 0 when every run passed, 1 when one failed (its trace, or
// test-pellmar itself), 2 on trouble, 128 + the signal when interrupted.
// `program` is the test-pellmar to run, "" for the one found as run finds
// it.
int repeated_runs(const Invocation &invocation, const std::string &program);

}  // namespace pellmar::tool

#endif
