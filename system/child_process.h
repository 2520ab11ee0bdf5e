// SPDX-License-Identifier: MIT
// A program started as a child of this one, and always reaped: waited for,
// or, when its object goes first (a run abandoned on an error), killed and
// waited for then. Should this process die without either (SIGKILL), the
// kernel kills the child too (PR_SET_PDEATHSIG): a program whose work
// nobody will read must not run on.
#ifndef PELLMAR_SYSTEM_CHILD_PROCESS_H
#define PELLMAR_SYSTEM_CHILD_PROCESS_H

#include "system/failure.h"
#include "system/file_descriptor.h"
#include "system/held_signals.h"

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace pellmar::system {

// The directory of this program's own file, "" when it cannot be read.
std::string own_directory();

// Where the child's standard output and error go (-1 for this process's
// own; either is the child's own descriptor there, whatever it is here),
// and whether it leads a process group of its own: a program that starts
// programs of its own (a compiler driver) is stopped with all of them, a
// signal to the group reaching every one, and it never reads the terminal.
//
// A confined child (a program that runs code of a user's) also gets: a
// last step before exec, `confine`, which returns 0 or an errno that fails
// the start; the program run from `program_fd` (execveat), the one exec a
// confinement may leave open; and, when it leads its group, whatever it
// left in the group killed once it has ended.
struct ChildSetup {
    int output = -1;
    int errors = -1;
    bool own_group = false;
    std::function<int()> confine{};
    int program_fd = -1;
    bool sweep_group = false;
};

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
    // whatever `setup` does not give it, and no other descriptor of this
    // process (all are close-on-exec); it has an empty signal mask, the
    // default action for every signal this process catches and for SIGPIPE
    // (which is about its own pipes), and ignores what was ignored when
    // this process started (nohup's SIGHUP). Unless `setup` says
    // otherwise it stays in this process group, so that a Ctrl-C at the
    // terminal reaches it too. Fails, naming `program`, when it cannot be
    // run at all.
    MaybeFailure start(const std::string &program, const std::vector<std::string> &arguments,
                       ChildSetup setup = {});

    bool running() const { return pid_ > 0; }
    // To the child, or to its whole group when it leads one.
    void signal(int signal_number) const;

    // Waits for the child to end: its wait status.
    MaybeFailure wait(int &status);
    // Whether the child has ended, without waiting: its wait status then,
    // and it is reaped. Several children are waited for so, in turns.
    bool ended(int &status);

    // Waits for the child to end, and, when a signal that `signals` holds
    // comes first, stops it (see ChildStopper) and waits on: its wait
    // status, and the signal that came (0 for none). A stopped child's
    // group goes with it.
    MaybeFailure wait_stopping(const StopSignals &signals, int &status, int &stop_signal);

private:
    std::string program_;
    pid_t pid_ = -1;
    bool own_group_ = false;
    bool sweep_group_ = false;
};

// Asks a child to end when told to (a held stop signal, or a reason of the
// caller's own): with SIGINT after a SIGINT, else SIGTERM (a Ctrl-C at the
// terminal has already reached it, a signal sent to this process alone has
// not), and with SIGKILL two seconds later if it has not.
class ChildStopper {
public:
    explicit ChildStopper(const ChildProcess &child) : child_(child) {}

    // Call on every turn of the wait; `signal_number` is the stop signal
    // that came (0 for none), `asked` the caller's own reason.
    void stop_if_asked(int signal_number, bool asked);

private:
    using Clock = std::chrono::steady_clock;

    const ChildProcess &child_;
    bool asked_ = false;
    Clock::time_point deadline_{};  // for SIGKILL, once asked
};

// "exited with status 1", "was killed by signal 9 (Killed)"
std::string how_it_ended(int wait_status);

}  // namespace pellmar::system

#endif
