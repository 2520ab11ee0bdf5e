// SPDX-License-Identifier: MIT
// How every piece of pellmar-trace reports what went wrong: a ToolError, one
// line that names what failed and why, and the exit status that the program
// ends with for it. A piece that can fail returns a MaybeError, and a value
// it makes, if any, through a reference; only the verbs and main say an
// error (tool/diagnostics.h).
#ifndef PELLMAR_TOOL_TOOL_ERROR_H
#define PELLMAR_TOOL_TOOL_ERROR_H

#include "trace/failure.h"

#include <optional>
#include <string>

namespace pellmar::tool {

constexpr int status_invalid_trace = 1;
constexpr int status_trouble = 2;

struct ToolError {
    std::string message;          // "cannot write OUT.json: No space left on device"
    int status = status_trouble;  // the exit status it ends the program with
};

// Nothing, or what failed.
using MaybeError = std::optional<ToolError>;

// `what` and the text of an error number: "cannot open x: No such file ...".
ToolError system_error(const std::string &what, int error_number);

// What the trace library reports, as the tool's own.
MaybeError from_library(const trace::MaybeFailure &failed);

}  // namespace pellmar::tool

#endif
