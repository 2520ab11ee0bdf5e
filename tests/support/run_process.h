// SPDX-License-Identifier: MIT
// Running a program as a child process, with a deadline, and collecting what
// it wrote and how it ended.
#ifndef PELLMAR_TESTS_RUN_PROCESS_H
#define PELLMAR_TESTS_RUN_PROCESS_H

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/types.h>

namespace pellmar_test {

enum class StdoutTarget {
    capture,      // a pipe read by the parent
    file,         // the file at `stdout_path`, opened for writing
    closed,       // file descriptor 1 closed
    broken_pipe,  // a pipe whose reading end is already closed
};

struct ProcessOptions {
    StdoutTarget stdout_target = StdoutTarget::capture;
    std::string stdout_path;                     // for StdoutTarget::file
    std::string stdin_path = "/dev/null";        // what the child reads
    std::vector<std::string> extra_environment;  // "NAME=value", added to ours or replacing it
    std::optional<rlim_t> address_space_limit;   // RLIMIT_AS of the child, in bytes
    std::chrono::milliseconds timeout = std::chrono::minutes(2);
    // With StdoutTarget::capture: after this many lines, close the pipe, as
    // `| head -n N` does. 0: read everything.
    std::size_t close_stdout_after_lines = 0;
    // Runs on a thread of its own while the child runs, given its pid, until
    // `stop` is set; the child is not reaped before this returns, so the pid
    // stays its own.
    std::function<void(pid_t pid, const std::atomic<bool> &stop)> alongside;
};

struct ProcessResult {
    bool timed_out = false;  // killed at the deadline
    int exit_status = -1;    // when it exited
    int signal = 0;          // when a signal ended it
    std::string out;         // standard output, when captured
    std::string err;         // standard error
    std::chrono::milliseconds elapsed{};

    bool exited_with(int status) const { return !timed_out && signal == 0 && exit_status == status; }
};

// Runs `program` with `arguments` (not including argv[0]). The child starts
// with SIGPIPE at its default action and no signals blocked. A child still
// running at the deadline is killed and reported as timed out.
ProcessResult run_process(const std::string &program, const std::vector<std::string> &arguments,
                          const ProcessOptions &options = {});

// A one-line description of how a child ended, for failure messages.
std::string describe(const ProcessResult &result);

}  // namespace pellmar_test

#endif
