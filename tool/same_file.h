// SPDX-License-Identifier: MIT
// Refusing a command whose output would overwrite its input or another of
// its outputs, before anything is written.
#ifndef PELLMAR_TOOL_SAME_FILE_H
#define PELLMAR_TOOL_SAME_FILE_H

#include "tool/command_line.h"
#include "tool/tool_error.h"

namespace pellmar::tool {

// What is wrong when an output of `invocation` is the same file as its
// input or as another of its outputs (system::same_file, "-" the standard
// input or output); nothing when none is. Two outputs to "-" are refused
// too: they would mix.
MaybeError same_file_conflict(const Invocation &invocation);

}  // namespace pellmar::tool

#endif
