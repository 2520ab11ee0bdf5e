// SPDX-License-Identifier: MIT
// How every piece of pellmar-trace reports what went wrong: a ToolError, one
// line that names what failed and why, and the exit status that the program
// ends with for it (system/failure.h, which the layer below reports in). A
// piece that can fail returns a MaybeError, and a value it makes, if any,
// through a reference; only the verbs and main say an error
// (tool/diagnostics.h).
#ifndef PELLMAR_TOOL_TOOL_ERROR_H
#define PELLMAR_TOOL_TOOL_ERROR_H

#include "system/failure.h"
#include "trace/failure.h"

#include <optional>
#include <string>

namespace pellmar::tool {

constexpr int status_invalid_trace = 1;
constexpr int status_trouble = system::status_trouble;

using ToolError = system::Failure;

// Nothing, or what failed.
using MaybeError = system::MaybeFailure;

// `what` and the text of an error number: "cannot open x: No such file ...".
ToolError system_error(const std::string &what, int error_number);

// What the trace library reports, as the tool's own.
MaybeError from_library(const trace::MaybeFailure &failed);

}  // namespace pellmar::tool

#endif
