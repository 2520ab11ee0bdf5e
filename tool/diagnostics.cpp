// SPDX-License-Identifier: MIT
#include "tool/diagnostics.h"

#include "trace/fit_width.h"

#include <cstdio>

namespace pellmar_trace {

namespace {

std::string without_control_characters(const std::string &text)
{
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) {
            out += "\\x";
            out += hex[byte >> 4];
            out += hex[byte & 0xf];
        } else {
            out += c;
        }
    }
    return out;
}

bool said_write_error = false;  // NOLINT(cppcoreguidelines-avoid-non-const-global-variables): one thread

}  // namespace

int complain(const std::string &message)
{
    said_write_error = said_write_error || message.starts_with("write error");
    std::fprintf(stderr, "pellmar-trace: %s\n", without_control_characters(message).c_str());
    return status_trouble;
}

void complain_fitted(const std::string &message)
{
    std::fputs(
        fit_to_width("pellmar-trace: " + without_control_characters(message) + "\n", text_width).c_str(),
        stderr);
}

bool write_error_said()
{
    return said_write_error;
}

int complain(const Failure &failure)
{
    return complain(failure.message);
}

int report_invalid(const Verdict &verdict)
{
    complain("not a valid trace: " + describe(verdict));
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
