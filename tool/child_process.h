// SPDX-License-Identifier: MIT
// test-pellmar started with its standard output on a pipe or a
// pseudo-terminal, and always reaped (system/child_process.h).
#ifndef PELLMAR_TOOL_CHILD_PROCESS_H
#define PELLMAR_TOOL_CHILD_PROCESS_H

#include "system/child_process.h"
#include "system/file_descriptor.h"
#include "tool/pseudo_terminal.h"
#include "tool/tool_error.h"

#include <string>
#include <vector>

namespace pellmar::tool {

using system::FileDescriptor;

// The test-pellmar installed beside this program, when there is one; else
// the bare name, to be looked up on PATH.
std::string find_test_pellmar();

class ChildProcess {
public:
    // Starts `program` with `arguments` after argv[0], as
    // system::ChildProcess does, its standard output a pseudo-terminal
    // with `terminal` when one can be had, else a pipe.
    MaybeError start(const std::string &program, const std::vector<std::string> &arguments,
                     bool terminal = false);

    const system::ChildProcess &process() const { return child_; }
    bool running() const { return child_.running(); }
    // The reading end of its output, close-on-exec.
    int output() const { return output_.get(); }
    // Whether its output is a pseudo-terminal, whose end reads as EIO.
    bool output_is_terminal() const { return terminal_; }
    void signal(int signal_number) const { child_.signal(signal_number); }

    // Closes the pipe and waits for the child to end: its wait status.
    MaybeError wait(int &status);

private:
    system::ChildProcess child_;
    FileDescriptor output_;
    bool terminal_ = false;
};

}  // namespace pellmar::tool

#endif
