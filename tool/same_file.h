// SPDX-License-Identifier: MIT
// Refusing a command whose output would overwrite its input or another of
// its outputs, before anything is written.
#ifndef PELLMAR_TOOL_SAME_FILE_H
#define PELLMAR_TOOL_SAME_FILE_H

#include "tool/command_line.h"
#include "tool/tool_error.h"

namespace pellmar::tool {

// What is wrong when an output of `invocation` is the same file as its
// input or as another of its outputs; nothing when none is. Existing files are the same when they have the
// same device and inode, whatever path, symbolic or hard link leads to them, and "-" stands for the file that
// standard input or output is; a file not yet there is named by its directory's device and inode and its last
// path component, so that "x" and "./x" are one. Character devices (/dev/null, a terminal) are nothing an
// output can replace and are never refused, but two outputs to "-" are: they would mix.
MaybeError same_file_conflict(const Invocation &invocation);

}  // namespace pellmar::tool

#endif
