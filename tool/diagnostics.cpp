// SPDX-License-Identifier: MIT
#include "tool/diagnostics.h"

#include <cstdio>

namespace pellmar_trace {

int complain(const std::string &message)
{
    std::fprintf(stderr, "pellmar-trace: %s\n", message.c_str());
    return status_trouble;
}

int complain(const Failure &failure)
{
    return complain(failure.message);
}

int report_invalid(const Verdict &verdict)
{
    std::fprintf(stderr, "pellmar-trace: not a valid trace: %s\n", describe(verdict).c_str());
    return status_invalid_trace;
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
    complain("left out the last line, which has no line feed (the run stopped while writing it): " + what);
}

}  // namespace pellmar_trace
