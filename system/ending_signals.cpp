// SPDX-License-Identifier: MIT
#include "system/ending_signals.h"

#include <pthread.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <csignal>

namespace pellmar::system {

namespace {

// A handful are open at once: pellmar-trace run's trace, picture and
// export, sweep's trace and chart; pellmar-explore's trace and picture.
constexpr std::size_t most_temporaries = 16;

// Lock-free pointers, so that the handler may read them at any moment.
// NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables)
std::array<std::atomic<const char *>, most_temporaries> temporaries{};
// NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables)
sigset_t ignored{};

void remove_temporaries()
{
    for (auto &slot : temporaries) {
        if (const char *path = slot.load(); path != nullptr) {
            unlink(path);
        }
    }
}

extern "C" void remove_temporaries_and_end(int signal_number)
{
    remove_temporaries();
    // SA_RESETHAND has put back the default action; the signal, blocked
    // while this handler runs, ends the process as soon as it returns.
    raise(signal_number);
}

// The kernel sends SIGXFSZ for a write past the file size limit as if the
// process had sent it to itself: that write then fails with EFBIG and the
// normal path cleans up. Sent by anyone else, it ends the process as its
// default action would, temporaries removed first.
extern "C" void on_file_size_signal(int signal_number, siginfo_t *info, void *)
{
    if (info != nullptr && info->si_code == SI_USER && info->si_pid != getpid()) {
        signal(signal_number, SIG_DFL);
        remove_temporaries_and_end(signal_number);
    }
}

// Keeps a signal that was ignored at start ignored, and says so.
bool keep_if_ignored(int signal_number)
{
    struct sigaction previous {};
    sigaction(signal_number, nullptr, &previous);
    if (previous.sa_handler == SIG_IGN) {
        sigaddset(&ignored, signal_number);
        return true;
    }
    return false;
}

void install(int signal_number, void (*handler)(int), int flags)
{
    if (keep_if_ignored(signal_number)) {
        return;
    }
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = flags;
    sigaction(signal_number, &action, nullptr);
}

}  // namespace

void install_ending_signals()
{
    sigemptyset(&ignored);
    for (const int signal_number : ending_signals) {
        install(signal_number, remove_temporaries_and_end, static_cast<int>(SA_RESETHAND));
    }
    if (!keep_if_ignored(SIGXFSZ)) {
        struct sigaction action {};
        action.sa_sigaction = on_file_size_signal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_SIGINFO | SA_RESTART;
        sigaction(SIGXFSZ, &action, nullptr);
    }
}

bool ignored_at_start(int signal_number)
{
    return sigismember(&ignored, signal_number) == 1;
}

int watch_temporary(const char *path)
{
    for (std::size_t i = 0; i < temporaries.size(); ++i) {
        const char *empty = nullptr;
        if (temporaries[i].compare_exchange_strong(empty, path)) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

void forget_temporary(int slot)
{
    if (slot >= 0) {
        temporaries.at(static_cast<std::size_t>(slot)).store(nullptr);
    }
}

void end_by_signal(int signal_number)
{
    remove_temporaries();
    signal(signal_number, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal_number);
    raise(signal_number);  // pending while blocked, delivered as the mask opens below
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    _exit(128 + signal_number);  // only if the signal could not end the process
}

EndingSignalsHeld::EndingSignalsHeld()
{
    sigset_t held;
    sigemptyset(&held);
    for (const int signal_number : ending_signals) {
        sigaddset(&held, signal_number);
    }
    pthread_sigmask(SIG_BLOCK, &held, &previous_);
}

EndingSignalsHeld::~EndingSignalsHeld()
{
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

}  // namespace pellmar::system
