// SPDX-License-Identifier: MIT
// How every piece of this layer reports what went wrong: a Failure, one
// line that names what failed and why, and the exit status a program ends
// with for it (2, trouble, unless the program says otherwise). A piece that
// can fail returns a MaybeFailure, and a value it makes through a reference;
// the programs above say it.
#ifndef PELLMAR_SYSTEM_FAILURE_H
#define PELLMAR_SYSTEM_FAILURE_H

#include <optional>
#include <string>

namespace pellmar::system {

constexpr int status_trouble = 2;

struct Failure {
    std::string message;          // "cannot write OUT.json: No space left on device"
    int status = status_trouble;  // the exit status it ends the program with
};

// Nothing, or what failed.
using MaybeFailure = std::optional<Failure>;

// `what` and the text of an error number: "cannot open x: No such file ...".
Failure system_failure(const std::string &what, int error_number);

}  // namespace pellmar::system

#endif
