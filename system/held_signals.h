// SPDX-License-Identifier: MIT
// The signals that ask a program to stop while it waits on a child: caught
// and blocked, except inside the wait for the child's output (ppoll with
// waiting_mask()), or taken when stop_signal() looks, so that one arriving
// between two waits is never missed. One that is ignored (nohup, a
// background job of a script) is not held: it stays ignored.
#ifndef PELLMAR_SYSTEM_HELD_SIGNALS_H
#define PELLMAR_SYSTEM_HELD_SIGNALS_H

#include <array>
#include <csignal>
#include <span>
#include <utility>
#include <vector>

namespace pellmar::system {

// What a terminal or a batch system sends to stop a run: pellmar-trace
// stops test-pellmar for these and still writes what it has.
inline constexpr std::array<int, 3> terminal_stop_signals{SIGINT, SIGTERM, SIGHUP};

// One at a time: the signals' dispositions are the process's.
class StopSignals {
public:
    explicit StopSignals(std::span<const int> signals = terminal_stop_signals);
    StopSignals(const StopSignals &) = delete;
    StopSignals &operator=(const StopSignals &) = delete;
    ~StopSignals();  // puts back the dispositions and the mask found

    const sigset_t *waiting_mask() const { return &waiting_mask_; }

    // Whether `signal_number` is one of those held.
    bool holds(int signal_number) const { return sigismember(&held_, signal_number) == 1; }

    // The held signal that asked to stop, 0 while none has. One still
    // pending counts, and is taken: a Ctrl-C reaches a child and this
    // process together, and on another processor the child's end can be
    // seen before the signal is delivered here.
    int stop_signal() const;

private:
    sigset_t held_{};
    sigset_t previous_mask_{};
    sigset_t waiting_mask_{};
    std::vector<std::pair<int, struct sigaction>> previous_;
};

// The signal that ended a run of a child: one that reached this process,
// else one of the held signals that killed the child (sent to it alone); 0
// for none. `wait_status` is the child's.
int interrupting_signal(const StopSignals &signals, int wait_status);

}  // namespace pellmar::system

#endif
