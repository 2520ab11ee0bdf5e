// SPDX-License-Identifier: MIT
// Where test-pellmar writes its trace: a pipe, or a pseudo-terminal. Into a
// pipe the C library buffers its standard output in blocks; onto a terminal
// line by line, so that every line reaches `run` as it is written, with no
// change to test-pellmar. The terminal is put in raw mode before test-pellmar
// starts, so that its bytes arrive exactly as written (no "\r\n" for "\n").
#ifndef PELLMAR_TOOL_PSEUDO_TERMINAL_H
#define PELLMAR_TOOL_PSEUDO_TERMINAL_H

#include "system/file_descriptor.h"
#include "tool/tool_error.h"

#include <string>

namespace pellmar::tool {

using system::FileDescriptor;

// The two ends of the channel, both close-on-exec and above the standard
// descriptors. On a terminal, the end
// of the output shows as EIO on `reading` (once every copy of `writing` is
// closed), not as a read of 0 bytes.
struct OutputChannel {
    FileDescriptor reading;  // the pipe's reading end, or the terminal's master
    FileDescriptor writing;  // the pipe's writing end, or the terminal's slave
    bool terminal = false;
};

// A pseudo-terminal in raw mode, its slave opened without becoming anyone's
// controlling terminal.
MaybeError open_pseudo_terminal(OutputChannel &channel);

// A pipe, for program's output (named if it cannot be made).
MaybeError open_pipe(OutputChannel &channel, const std::string &program);

}  // namespace pellmar::tool

#endif
