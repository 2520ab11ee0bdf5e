// The verbs of pellmar-trace; each returns the program's exit status.
#ifndef PELLMAR_TRACE_VERBS_H
#define PELLMAR_TRACE_VERBS_H

#include "trace/command_line.h"

#include <string>

namespace pellmar_trace {

int check_verb(const Invocation &invocation);
int stats_verb(const Invocation &invocation);
int plot_verb(const Invocation &invocation);
int export_verb(const Invocation &invocation);
int run_verb(const Invocation &invocation);

// Writes `text` to `path` ("-": standard output), whole or not at all.
// Returns 0, or 2 after saying why not.
int write_whole(const std::string &path, const std::string &text);

}  // namespace pellmar_trace

#endif
