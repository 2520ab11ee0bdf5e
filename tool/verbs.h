// SPDX-License-Identifier: MIT
// The verbs of pellmar-trace; each returns the program's exit status.
#ifndef PELLMAR_TOOL_VERBS_H
#define PELLMAR_TOOL_VERBS_H

#include "tool/command_line.h"

namespace pellmar_trace {

int check_verb(const Invocation &invocation);
int stats_verb(const Invocation &invocation);
int plot_verb(const Invocation &invocation);
int step_plot_verb(const Invocation &invocation);  // plot --steps
int export_verb(const Invocation &invocation);
int run_verb(const Invocation &invocation);
int ideal_verb(const Invocation &invocation);
int sweep_verb(const Invocation &invocation);

}  // namespace pellmar_trace

#endif
