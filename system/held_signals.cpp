// SPDX-License-Identifier: MIT
#include "system/held_signals.h"

#include <pthread.h>
#include <sys/wait.h>

#include <ctime>

namespace pellmar::system {

namespace {

// The signal caught, 0 while none has been.
volatile std::sig_atomic_t caught_signal = 0;  // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)

// The store is all the handler does: writing a volatile sig_atomic_t is allowed in a handler. A
// second signal overwrites the first.
extern "C" void note_stop_signal(int signal_number)
{
    caught_signal = signal_number;
}

}  // namespace

int interrupting_signal(const StopSignals &signals, int wait_status)
{
    // A signal that reached this process wins, even when the child exited normally.
    if (const int caught = signals.stop_signal(); caught != 0) {
        return caught;
    }
    if (WIFSIGNALED(wait_status) && signals.holds(WTERMSIG(wait_status))) {
        return WTERMSIG(wait_status);
    }
    return 0;
}

StopSignals::StopSignals(std::span<const int> signals)
{
    caught_signal = 0;
    sigemptyset(&held_);
    for (const int signal_number : signals) {
        struct sigaction previous {};
        sigaction(signal_number, nullptr, &previous);
        // Ignored by whoever started this program (nohup, a background job
        // of a script): not this program's to stop for.
        if (previous.sa_handler == SIG_IGN) {
            continue;
        }
        previous_.emplace_back(signal_number, previous);
        struct sigaction action {};
        action.sa_handler = note_stop_signal;
        sigemptyset(&action.sa_mask);
        // Handled before it is blocked below, so that one arriving in between is noted and does
        // not meet the earlier disposition.
        sigaction(signal_number, &action, nullptr);
        sigaddset(&held_, signal_number);
    }
    pthread_sigmask(SIG_BLOCK, &held_, &previous_mask_);
    // The caller's own mask less the held signals: they get in during the wait even if the caller
    // had them blocked.
    waiting_mask_ = previous_mask_;
    for (const auto &[signal_number, ignored] : previous_) {
        sigdelset(&waiting_mask_, signal_number);
    }
}

StopSignals::~StopSignals()
{
    // The mask goes back while the handlers are still in place: a pending signal that this
    // unblocks runs note_stop_signal, not a default action that would end the process.
    pthread_sigmask(SIG_SETMASK, &previous_mask_, nullptr);
    for (const auto &[signal_number, previous] : previous_) {
        sigaction(signal_number, &previous, nullptr);
    }
}

int StopSignals::stop_signal() const
{
    if (caught_signal == 0) {
        const timespec no_wait{0, 0};
        // The zero timeout makes this a poll. A signal taken here never runs the handler, hence
        // the store below.
        const int taken = sigtimedwait(&held_, nullptr, &no_wait);
        if (taken > 0) {
            caught_signal = taken;
        }
    }
    return caught_signal;
}

}  // namespace pellmar::system
