// SPDX-License-Identifier: MIT
// How the tool's pieces report what went wrong: a piece that can fail
// returns a Failure, one line that names what failed and why, and leaves
// the saying of it to the verb, which alone writes to standard error.
#ifndef PELLMAR_TRACE_FAILURE_H
#define PELLMAR_TRACE_FAILURE_H

#include <optional>
#include <string>

namespace pellmar::trace {

struct Failure {
    std::string message;  // "cannot write OUT.json: No space left on device"
};

// `what` and the text of an error number: "cannot open x: No such file ...".
Failure failure(const std::string &what, int error_number);

// Nothing, or what failed.
using MaybeFailure = std::optional<Failure>;

}  // namespace pellmar::trace

#endif
