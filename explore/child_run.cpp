// SPDX-License-Identifier: MIT
#include "explore/child_run.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

namespace explore {

namespace {

// Starts a program with fork and execvp and waits for it, passing stop signals on to it meanwhile.
// The signals listed here and SIGCHLD stay blocked in the parent, so they become pending and
// run_child takes them one by one with sigwaitinfo. That needs hold_stop_signals to have run
// before the first run_child. Once the child has ended, end_by_signal lifts the block and ends the
// parent by the signal.
constexpr std::array<int, 3> stop_signals{SIGINT, SIGTERM, SIGHUP};

sigset_t held_signals()
{
    sigset_t set;
    sigemptyset(&set);
    for (const int stop : stop_signals) {
        sigaddset(&set, stop);
    }
    sigaddset(&set, SIGCHLD);
    return set;
}

void note_child(int) {}

// In the child, between fork and exec: nothing but async-signal-safe calls.
[[noreturn]] void exec_child(char *const *argv, const char *output_path)
{
    const sigset_t set = held_signals();
    // A blocked mask survives fork and exec, so without this the started program would keep the
    // stop signals blocked. One sent since the fork is pending and takes effect here.
    sigprocmask(SIG_UNBLOCK, &set, nullptr);  // NOLINT(concurrency-mt-unsafe): one thread
    signal(SIGCHLD, SIG_DFL);
    if (output_path != nullptr) {
        const int fd = open(output_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0 || dup2(fd, STDOUT_FILENO) < 0) {
            _exit(127);
        }
    }
    execvp(argv[0], argv);
    // Reached when execvp fails: the parent sees exit status 127, with `started` true.
    _exit(127);
}

}  // namespace

void hold_stop_signals()
{
    // A handler, not the default, so that SIGCHLD is never discarded.
    struct sigaction action {};
    action.sa_handler = note_child;
    sigemptyset(&action.sa_mask);
    sigaction(SIGCHLD, &action, nullptr);
    const sigset_t set = held_signals();
    sigprocmask(SIG_BLOCK, &set, nullptr);  // NOLINT(concurrency-mt-unsafe): one thread
}

ChildEnd run_child(const std::vector<std::string> &command, const std::string &output_path)
{
    // Built before the fork, since allocating is not async-signal-safe. `command` must hold at
    // least one word.
    std::vector<char *> argv;
    argv.reserve(command.size() + 1);
    for (const std::string &word : command) {
        argv.push_back(const_cast<char *>(word.c_str()));  // NOLINT: execvp's type; it writes nothing
    }
    argv.push_back(nullptr);
    ChildEnd end;
    const pid_t child = fork();
    if (child < 0) {
        end.why = std::string("cannot start ") + command[0] + ": " +
                  std::strerror(errno);  // NOLINT(concurrency-mt-unsafe): one thread
        return end;
    }
    if (child == 0) {
        exec_child(argv.data(), output_path.empty() ? nullptr : output_path.c_str());
    }
    end.started = true;
    const sigset_t set = held_signals();
    for (;;) {
        // A child that ends just after this check leaves SIGCHLD pending, so sigwaitinfo returns
        // at once and the loop looks again.
        const pid_t ended = waitpid(child, &end.status, WNOHANG);
        if (ended == child || (ended < 0 && errno != EINTR)) {
            return end;
        }
        siginfo_t info{};
        const int got = sigwaitinfo(&set, &info);
        if (got > 0 && got != SIGCHLD) {
            end.stop_signal = got;
            kill(child, got);
        }
    }
}

void end_by_signal(int stop_signal)
{
    // The default action comes back before the unblocking, so that a pending `stop_signal` ends
    // the process.
    signal(stop_signal, SIG_DFL);
    const sigset_t set = held_signals();
    sigprocmask(SIG_UNBLOCK, &set, nullptr);  // NOLINT(concurrency-mt-unsafe): one thread
    raise(stop_signal);
    _exit(128 + stop_signal);
}

std::string how_it_ended(int status)
{
    if (WIFSIGNALED(status)) {
        return "was killed by signal " + std::to_string(WTERMSIG(status)) + " (" +
               strsignal(WTERMSIG(status)) + ")";  // NOLINT(concurrency-mt-unsafe): one thread
    }
    return "exited with status " + std::to_string(WEXITSTATUS(status));
}

}  // namespace explore
