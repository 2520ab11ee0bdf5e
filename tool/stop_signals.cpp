// SPDX-License-Identifier: MIT
#include "tool/stop_signals.h"

#include <sys/wait.h>

#include <algorithm>
#include <ctime>

namespace pellmar::tool {

namespace {

// The signal caught, 0 while none has been.
volatile std::sig_atomic_t caught_signal = 0;  // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)

extern "C" void note_stop_signal(int signal_number)
{
    // A handler may interrupt the program anywhere, so it does no more than store to a volatile
    // sig_atomic_t.
    caught_signal = signal_number;
}

}  // namespace

bool is_stop_signal(int signal_number)
{
    return std::ranges::find(stop_signals, signal_number) != stop_signals.end();
}

int interrupting_signal(const StopSignals &signals, int wait_status)
{
    // A signal that reached this process wins, even when the child exited normally.
    if (const int caught = signals.stop_signal(); caught != 0) {
        return caught;
    }
    if (WIFSIGNALED(wait_status) && is_stop_signal(WTERMSIG(wait_status))) {
        return WTERMSIG(wait_status);
    }
    return 0;
}

StopSignals::StopSignals()
{
    // The variable outlives each StopSignals, so a signal left from an earlier one would otherwise
    // stop this run at once.
    caught_signal = 0;
    sigset_t blocked;
    sigemptyset(&blocked);
    for (std::size_t i = 0; i < stop_signals.size(); ++i) {
        // Only reads the disposition. It is saved for ignored signals too, since the destructor
        // restores every entry.
        sigaction(stop_signals[i], nullptr, &previous_[i]);
        // Ignored by whoever started this program (nohup, a background job
        // of a script): not this program's to stop for.
        if (previous_[i].sa_handler == SIG_IGN) {
            continue;
        }
        struct sigaction action {};
        action.sa_handler = note_stop_signal;
        sigemptyset(&action.sa_mask);
        sigaction(stop_signals[i], &action, nullptr);
        sigaddset(&blocked, stop_signals[i]);
    }
    // NOLINTNEXTLINE(concurrency-mt-unsafe): pellmar-trace has one thread
    sigprocmask(SIG_BLOCK, &blocked, &previous_mask_);
    // Taken from the caller's mask, but with the stop signals let through even if the caller had
    // blocked them.
    waiting_mask_ = previous_mask_;
    for (const int signal_number : stop_signals) {
        sigdelset(&waiting_mask_, signal_number);
    }
}

StopSignals::~StopSignals()
{
    // NOLINTNEXTLINE(concurrency-mt-unsafe): pellmar-trace has one thread
    sigprocmask(SIG_SETMASK, &previous_mask_, nullptr);
    // Dispositions go back after the mask: a pending signal that the old mask lets through then
    // meets note_stop_signal, not a default action that would kill the process.
    for (std::size_t i = 0; i < stop_signals.size(); ++i) {
        sigaction(stop_signals[i], &previous_[i], nullptr);
    }
}

int StopSignals::stop_signal() const
{
    if (caught_signal == 0) {
        sigset_t stopping;
        sigemptyset(&stopping);
        for (const int signal_number : stop_signals) {
            sigaddset(&stopping, signal_number);
        }
        // A zero timeout only polls: with nothing pending the call returns -1 and caught_signal
        // stays 0.
        const timespec no_wait{0, 0};
        const int taken = sigtimedwait(&stopping, nullptr, &no_wait);
        if (taken > 0) {
            // Taking the signal removes it from the pending set, so it is remembered here for
            // later calls.
            caught_signal = taken;
        }
    }
    return caught_signal;
}

}  // namespace pellmar::tool
