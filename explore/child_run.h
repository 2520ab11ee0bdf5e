// SPDX-License-Identifier: MIT
// The programs that pellmar-explore starts (the compiler, nm, the linked
// explorer), one at a time, with SIGINT, SIGTERM and SIGHUP held back from
// pellmar-explore itself: one that comes is passed on to the child, and
// once the child has ended the caller cleans up and ends by it too.
#ifndef PELLMAR_EXPLORE_CHILD_RUN_H
#define PELLMAR_EXPLORE_CHILD_RUN_H

#include <string>
#include <vector>

namespace explore {

// Call once, first: blocks the stop signals and SIGCHLD for the process.
void hold_stop_signals();

struct ChildEnd {
    bool started = false;  // false: `why` says why not
    int status = 0;        // the wait status
    int stop_signal = 0;   // a stop signal that came meanwhile, or 0
    std::string why;
};

// Runs `command` (looked up on PATH) to its end; its standard output goes
// to `output_path` when that is not empty.
ChildEnd run_child(const std::vector<std::string> &command, const std::string &output_path = {});

// Puts the signals back and ends the process by `stop_signal`.
[[noreturn]] void end_by_signal(int stop_signal);

// "exited with status 1", "was killed by signal 9"
std::string how_it_ended(int status);

}  // namespace explore

#endif
