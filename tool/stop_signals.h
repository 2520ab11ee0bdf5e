// SPDX-License-Identifier: MIT
// SIGINT, SIGTERM and SIGHUP while the tool runs test-pellmar: caught and
// blocked, except inside the wait for the child's output (ppoll with
// waiting_mask()), so that one arriving between two waits is never missed.
// One that is ignored (nohup, a background job of a script) stays ignored.
#ifndef PELLMAR_TOOL_STOP_SIGNALS_H
#define PELLMAR_TOOL_STOP_SIGNALS_H

#include <array>
#include <csignal>

namespace pellmar::tool {

inline constexpr std::array<int, 3> stop_signals{SIGINT, SIGTERM, SIGHUP};

bool is_stop_signal(int signal_number);

class StopSignals;

// The signal that ended a run of test-pellmar: one that reached this
// process, else one of the stop signals that killed the child (sent to it
// alone); 0 for none. `wait_status` is the child's.
int interrupting_signal(const StopSignals &signals, int wait_status);

// One at a time: the signals' dispositions are the process's.
class StopSignals {
public:
    StopSignals();
    StopSignals(const StopSignals &) = delete;
    StopSignals &operator=(const StopSignals &) = delete;
    ~StopSignals();  // puts back the dispositions and the mask found

    const sigset_t *waiting_mask() const { return &waiting_mask_; }

    // The stop signal that asked to stop, 0 while none has. One still
    // pending counts, and is taken: a Ctrl-C reaches test-pellmar and this
    // process together, and on another processor the child's end can be
    // seen before the signal is delivered here.
    int stop_signal() const;

private:
    sigset_t previous_mask_{};
    sigset_t waiting_mask_{};
    std::array<struct sigaction, stop_signals.size()> previous_{};
};

}  // namespace pellmar::tool

#endif
