// SPDX-License-Identifier: MIT
#include "tool/diagnostics.h"

#include "common/escaped_text.h"
#include "trace/fit_width.h"

#include <unistd.h>

#include <cstdio>

namespace pellmar::tool {

using trace::describe;
using trace::fit_to_width;
using trace::printable;
using trace::text_width;
using trace::Verdict;

namespace {

// The one place that writes the program's name before what it says; the
// message as it is when `escaped` says it already shows its bytes.
std::string said_line(const std::string &message, bool escaped = false)
{
    return "pellmar-trace: " + (escaped ? message : common::escaped(message)) + "\n";
}

// A message built from a verdict, whose line trace::describe has escaped
// already (once is enough: twice would turn \x07 into \x5cx07).
int complain_escaped(const std::string &message, int status)
{
    std::fputs(said_line(message, true).c_str(), stderr);
    return status;
}

bool said_write_error = false;  // NOLINT(cppcoreguidelines-avoid-non-const-global-variables): one thread

}  // namespace

int complain(const ToolError &error)
{
    // Once set, this stays set. It goes by the message's opening words, so rewording a "write
    // error" message changes what write_error_said() answers.
    said_write_error = said_write_error || error.message.starts_with("write error");
    std::fputs(said_line(error.message).c_str(), stderr);
    return error.status;
}

int complain(const std::string &message)
{
    return complain(ToolError{message});
}

void complain_fitted(const std::string &message)
{
    // Fitting comes after escaping, so that the line breaks it puts in stay real ones.
    std::fputs(fit_to_width(said_line(message), text_width).c_str(), stderr);
}

bool write_error_said()
{
    return said_write_error;
}

int report_invalid(const Verdict &verdict)
{
    return complain_escaped("not a valid trace: " + describe(verdict), status_invalid_trace);
}

void note_dropped_line(const Verdict &verdict)
{
    if (!verdict.last_line_dropped) {
        return;
    }
    // Built up by appending: gcc 12 at -O3 mistakes "x" + std::string for an overlapping copy.
    std::string what(1, '"');
    what += printable(verdict.dropped_line);
    what += '"';
    complain_escaped("left out the last line, which has no line feed (the run stopped while writing it): " + what,
                     status_trouble);
}

std::optional<int> end_if_invalid(const Verdict &verdict)
{
    // This comes first so that the dropped line is mentioned for valid and invalid traces alike;
    // by itself it does not end the verb.
    note_dropped_line(verdict);
    if (!verdict.ok) {
        return report_invalid(verdict);
    }
    return std::nullopt;
}

void note_terminal_input(const std::string &input_path)
{
    if (input_path == "-" && isatty(STDIN_FILENO) == 1) {
        complain("reading a trace from standard input (end it with Ctrl-D; or give a FILE)");
    }
}

}  // namespace pellmar::tool
