// SPDX-License-Identifier: MIT
// What pellmar-trace says on standard error, and its exit statuses. Only
// the verbs and main call these: the pieces below them return a Failure.
#ifndef PELLMAR_TOOL_DIAGNOSTICS_H
#define PELLMAR_TOOL_DIAGNOSTICS_H

#include "trace/failure.h"
#include "trace/trace_check.h"

#include <string>

namespace pellmar_trace {

constexpr int status_invalid_trace = 1;
constexpr int status_trouble = 2;

// "pellmar-trace: <message>" on standard error; returns 2. Control
// characters in the message (a file name may hold a line feed or an
// escape) are written as \xNN, as in trace text, so that what reaches the
// terminal is one line of plain text.
int complain(const std::string &message);
int complain(const Failure &failure);

// The same, broken at blanks to fit 80 columns: for the longer messages
// that name files and commands.
void complain_fitted(const std::string &message);

// Whether a complaint has said "write error" (standard output failing), so
// that the check at the end does not say it twice.
bool write_error_said();

// For the verbs whose output is not the verdict: a bad trace is reported on
// standard error and nothing else is written. Returns 1.
int report_invalid(const Verdict &verdict);

// Says that a trace cut short lost its unfinished last line, when it did.
void note_dropped_line(const Verdict &verdict);

}  // namespace pellmar_trace

#endif
