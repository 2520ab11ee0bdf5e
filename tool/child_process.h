// SPDX-License-Identifier: MIT
// test-pellmar started with its standard output on a pipe or a
// pseudo-terminal, and always reaped: waited for by wait(), or, when its
// object goes first (a run abandoned on an error), killed and waited for
// then. Should this process die without either (SIGKILL), the kernel kills
// test-pellmar too: a program whose output nobody reads must not run on.
#ifndef PELLMAR_TOOL_CHILD_PROCESS_H
#define PELLMAR_TOOL_CHILD_PROCESS_H

#include "tool/file_descriptor.h"
#include "tool/pseudo_terminal.h"
#include "tool/tool_error.h"

#include <sys/types.h>

#include <string>
#include <vector>

namespace pellmar::tool {

// The test-pellmar installed beside this program, when there is one; else
// the bare name, to be looked up on PATH.
std::string find_test_pellmar();

class ChildProcess {
public:
    ChildProcess() = default;
    ChildProcess(ChildProcess &&other) noexcept;
    ChildProcess &operator=(ChildProcess &&) = delete;
    ChildProcess(const ChildProcess &) = delete;
    ChildProcess &operator=(const ChildProcess &) = delete;
    ~ChildProcess();

    // Starts `program` (looked up on PATH when it has no '/') with
    // `arguments` after argv[0]. The child inherits standard input and
    // standard error, has every signal at its default action and none
    // blocked, and stays in this process group, so that a Ctrl-C at the
    // terminal reaches it too. With `terminal`, its standard output is a
    // pseudo-terminal when one can be had, else a pipe.
    MaybeError start(const std::string &program, const std::vector<std::string> &arguments,
                     bool terminal = false);

    bool running() const { return pid_ > 0; }
    // The reading end of its output, close-on-exec.
    int output() const { return output_.get(); }
    // Whether its output is a pseudo-terminal, whose end reads as EIO.
    bool output_is_terminal() const { return terminal_; }
    void signal(int signal_number) const;

    // Closes the pipe and waits for the child to end: its wait status.
    MaybeError wait(int &status);

private:
    pid_t pid_ = -1;
    FileDescriptor output_;
    bool terminal_ = false;
};

}  // namespace pellmar::tool

#endif
