// SPDX-License-Identifier: MIT
// What pellmar-trace says on standard error. Only the verbs and main call
// these: the pieces below them return a ToolError (tool/tool_error.h).
#ifndef PELLMAR_TOOL_DIAGNOSTICS_H
#define PELLMAR_TOOL_DIAGNOSTICS_H

#include "tool/tool_error.h"
#include "trace/trace_check.h"

#include <optional>
#include <string>

namespace pellmar::tool {

// "pellmar-trace: <message>" on standard error; returns the error's exit
// status (2 for a bare message). The message is escaped as trace text is
// (common/escaped_text.h): a file name's line feed, escape, backslash or
// byte above ASCII is written as \xNN, so that what reaches the terminal is
// one line of plain text that says exactly which name was meant.
int complain(const ToolError &error);
int complain(const std::string &message);

// The same, broken at blanks to fit 80 columns: for the longer messages
// that name files and commands.
void complain_fitted(const std::string &message);

// Whether a complaint has said "write error" (standard output failing), so
// that the check at the end does not say it twice.
bool write_error_said();

// For the verbs whose output is not the verdict: a bad trace is reported on
// standard error and nothing else is written. Returns 1.
int report_invalid(const trace::Verdict &verdict);

// Says that a trace cut short lost its unfinished last line, when it did.
void note_dropped_line(const trace::Verdict &verdict);

// After a verb has read its trace: notes a dropped last line, and says a
// trace that is not valid. Returns the status to end with then, or nullopt
// when the verb goes on with a valid trace.
std::optional<int> end_if_invalid(const trace::Verdict &verdict);

// Says, when `input_path` is standard input and that is a terminal, that
// the trace is read from it: someone who typed a verb without a FILE would
// otherwise see nothing happen.
void note_terminal_input(const std::string &input_path);

}  // namespace pellmar::tool

#endif
