// SPDX-License-Identifier: MIT
// Starting test-pellmar with its standard output on a pipe, and waiting for
// it.
#ifndef PELLMAR_TRACE_CHILD_PROCESS_H
#define PELLMAR_TRACE_CHILD_PROCESS_H

#include <string>
#include <vector>

#include <sys/types.h>

namespace pellmar_trace {

struct ChildProcess {
    pid_t pid = -1;
    int stdout_fd = -1;  // the pipe's reading end, close-on-exec
};

// The test-pellmar installed beside this program, when there is one; else
// the bare name, to be looked up on PATH.
std::string find_test_pellmar();

// Starts `program` (looked up on PATH when it has no '/') with `arguments`
// after argv[0]. The child inherits standard input and standard error, has
// every signal at its default action and none blocked, and stays in this
// process group, so that a Ctrl-C at the terminal reaches it too. Returns
// the child, or pid -1 with errno set.
ChildProcess start_child(const std::string &program, const std::vector<std::string> &arguments);

// Waits for the child to end; returns its wait status, or -1 when it
// cannot be waited for.
int wait_for_child(pid_t pid);

}  // namespace pellmar_trace

#endif
