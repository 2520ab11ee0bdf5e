// SPDX-License-Identifier: MIT
// The programs that a tool runs to their end one at a time (the compiler,
// nm, the linker, pellmar-explore's linked explorer): each dies with the
// tool, and every signal that would end the tool is held back from it
// while they run: one that comes is passed on to the child
// (system::ChildStopper), and once the child has ended the caller cleans up
// and ends by it too. A signal ignored when pellmar-explore started is not
// held, and stays ignored in every child.
#ifndef PELLMAR_SYSTEM_TOOL_RUN_H
#define PELLMAR_SYSTEM_TOOL_RUN_H

#include <functional>
#include <string>
#include <vector>

namespace pellmar::system {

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

// Runs `program` to its end in a process group of its own, from its open
// descriptor `program_fd` (execveat, the one exec a confinement may leave
// open), once `confine` has run in the child (0, or an errno that fails the
// start): a program that runs a user's code. Whatever is left in its group
// is killed once it has ended.
ChildEnd run_confined(const std::string &program, int program_fd, std::function<int()> confine);

// Ends the process by `stop_signal`, as its default action would, with
// the held signals let go first.
[[noreturn]] void end_by_held_signal(int stop_signal);

}  // namespace pellmar::system

#endif
