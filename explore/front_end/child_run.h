// SPDX-License-Identifier: MIT
// The programs that pellmar-explore starts (the compiler, nm, the linked
// explorer), one at a time, on the process layer (system/): each dies with
// pellmar-explore, and every signal that would end pellmar-explore is held
// back from it while they run: one that comes is passed on to the child
// (system::ChildStopper), and once the child has ended the caller cleans up
// and ends by it too. A signal ignored when pellmar-explore started is not
// held, and stays ignored in every child.
#ifndef PELLMAR_EXPLORE_CHILD_RUN_H
#define PELLMAR_EXPLORE_CHILD_RUN_H

#include "explore/front_end/sandbox.h"

#include <string>
#include <vector>

namespace pellmar::explore {

// Call once, first, before the private directory is made: holds the
// ending signals for the rest of the process.
void hold_stop_signals();

// A held signal that has come, 0 while none has.
int stop_signal_come();

struct ChildEnd {
    bool started = false;  // false: `why` says why not
    int status = 0;        // the wait status
    int stop_signal = 0;   // a stop signal that came meanwhile, or 0
    std::string why;
    std::string messages;  // its standard error, when kept
};

// Runs `command` (looked up on PATH) to its end; its standard output goes
// to `output_path` (a new file) when that is not empty. With
// `keep_messages` (a compiler or a linker), its standard error is kept in
// `messages` (in memory: the disk may be what is full) and passed on to
// this process's once it ends, and it runs in a process group of its own,
// stopped with whatever it starts.
ChildEnd run_child(const std::vector<std::string> &command, const std::string &output_path = {},
                   bool keep_messages = false);

// Runs the explorer `program` to its end in `sandbox` (sandbox.h), in a
// process group of its own, which the sandbox keeps it and what it forks
// in: whatever is left in it is killed once the explorer has ended. With
// the sandbox off, as run_child({program}).
ChildEnd run_sandboxed(const std::string &program, const Sandbox &sandbox);

// Ends the process by `stop_signal`, as its default action would.
[[noreturn]] void end_by_signal(int stop_signal);

// "exited with status 1", "was killed by signal 9 (Killed)"
std::string how_it_ended(int status);

}  // namespace pellmar::explore

#endif
