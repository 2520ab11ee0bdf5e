// SPDX-License-Identifier: MIT
#include "system/child_process.h"

#include "system/ending_signals.h"
#include "system/standard_descriptors.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <utility>

namespace pellmar::system {

namespace {

// Puts `fd` on `standard` in the child, where it stays open across exec.
int take_as(int fd, int standard)
{
    if (fd < 0) {
        return 0;
    }
    if (fd == standard) {  // dup2 would leave its close-on-exec flag set
        return fcntl(fd, F_SETFD, 0) == 0 ? 0 : errno;
    }
    return dup2(fd, standard) >= 0 ? 0 : errno;
}

// In the child, between fork and exec, with only async-signal-safe calls:
// dies with this process, takes its streams, has default dispositions for
// the signals this process catches and for SIGPIPE, and an empty signal
// mask, and runs `argv`. What fails is told through `report`, as an errno,
// before it exits.
[[noreturn]] void become_child(pid_t parent, const ChildSetup &setup, int report, const char *program,
                               char *const *argv, bool search)
{
    int error = 0;
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) {
        error = errno;
    } else if (getppid() != parent) {
        error = ESRCH;  // the parent died before the request above took hold
    } else if (setup.own_group && setpgid(0, 0) != 0) {
        error = errno;
    }
    struct sigaction by_default {};
    by_default.sa_handler = SIG_DFL;
    for (const int signal_number : ending_signals) {
        if (signal_number == SIGPIPE || !ignored_at_start(signal_number)) {
            sigaction(signal_number, &by_default, nullptr);
        }
    }
    sigaction(SIGCHLD, &by_default, nullptr);
    sigset_t none;
    sigemptyset(&none);
    // NOLINTNEXTLINE(concurrency-mt-unsafe): the child of a fork, one thread
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (error == 0) {
        error = take_as(setup.output, STDOUT_FILENO);
    }
    if (error == 0) {
        error = take_as(setup.errors, STDERR_FILENO);
    }
    if (error == 0 && setup.confine) {
        error = setup.confine();
    }
    if (error == 0 && setup.program_fd >= 0) {
        syscall(SYS_execveat, setup.program_fd, "", argv, environ, AT_EMPTY_PATH);
        error = errno;
    } else if (error == 0) {
        (search ? execvp : execv)(program, argv);
        error = errno;
    }
    (void)!write(report, &error, sizeof error);
    _exit(127);
}

// What the child sent before it exited, as why `program` cannot run; nothing
// once the exec closed the report pipe.
MaybeFailure child_report(int report, const std::string &program)
{
    int error = 0;
    ssize_t got = 0;
    do {
        got = read(report, &error, sizeof error);
    } while (got < 0 && errno == EINTR);
    if (got != static_cast<ssize_t>(sizeof error)) {
        return std::nullopt;
    }
    return system_failure("cannot run " + program, error);
}

// A descriptor that polls readable once `pid` has ended; invalid where the
// kernel has none (the wait then looks ten times a second).
FileDescriptor end_of(pid_t pid)
{
    return above_standard(FileDescriptor::owned(static_cast<int>(syscall(SYS_pidfd_open, pid, 0))));
}

}  // namespace

std::string own_directory()
{
    std::array<char, 4096> path{};
    const ssize_t length = readlink("/proc/self/exe", path.data(), path.size() - 1);
    if (length <= 0) {
        return {};
    }
    const std::string self(path.data(), static_cast<std::size_t>(length));
    const std::size_t slash = self.rfind('/');
    return slash == std::string::npos ? std::string{} : self.substr(0, slash);
}

ChildProcess::ChildProcess(ChildProcess &&other) noexcept
    : program_(std::move(other.program_)),
      pid_(std::exchange(other.pid_, -1)),
      own_group_(other.own_group_),
      sweep_group_(other.sweep_group_)
{
}

ChildProcess::~ChildProcess()
{
    if (running()) {
        signal(SIGKILL);
        int status = 0;
        (void)wait(status);
    }
}

MaybeFailure ChildProcess::start(const std::string &program, const std::vector<std::string> &arguments,
                                 ChildSetup setup)
{
    std::array<int, 2> report_ends{};
    if (pipe2(report_ends.data(), O_CLOEXEC) != 0) {
        return system_failure("cannot make a pipe for " + program, errno);
    }
    const FileDescriptor report_reading = above_standard(FileDescriptor::owned(report_ends[0]));
    FileDescriptor report_writing = above_standard(FileDescriptor::owned(report_ends[1]));
    if (!report_reading.valid() || !report_writing.valid()) {
        return system_failure("cannot make a pipe for " + program, errno);
    }
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(program.c_str()));
    for (const std::string &argument : arguments) {
        argv.push_back(const_cast<char *>(argument.c_str()));
    }
    argv.push_back(nullptr);
    const bool search = program.find('/') == std::string::npos;
    const pid_t parent = getpid();
    // The programs that start children have one thread, so that the child
    // may run code before exec.
    const pid_t pid = fork();
    if (pid < 0) {
        return system_failure("cannot run " + program, errno);
    }
    if (pid == 0) {
        become_child(parent, setup, report_writing.get(), program.c_str(), argv.data(), search);
    }
    if (setup.own_group) {
        setpgid(pid, pid);  // here too, so that no signal to the group comes before the child has made it
    }
    // Only the child holds the writing end now, so that the end of its
    // report shows here.
    report_writing.reset();
    if (auto not_run = child_report(report_reading.get(), program)) {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return not_run;
    }
    program_ = program;
    pid_ = pid;
    own_group_ = setup.own_group;
    sweep_group_ = setup.own_group && setup.sweep_group;
    return std::nullopt;
}

void ChildProcess::signal(int signal_number) const
{
    if (running()) {
        kill(own_group_ ? -pid_ : pid_, signal_number);
    }
}

MaybeFailure ChildProcess::wait(int &status)
{
    while (waitpid(pid_, &status, 0) < 0) {
        if (errno != EINTR) {
            const int error = errno;
            pid_ = -1;
            return system_failure("cannot wait for " + program_, error);
        }
    }
    pid_ = -1;
    return std::nullopt;
}

bool ChildProcess::ended(int &status)
{
    if (pid_ <= 0) {
        return false;
    }
    const pid_t got = waitpid(pid_, &status, WNOHANG);
    if (got == pid_ || (got < 0 && errno != EINTR)) {
        if (got < 0) {
            status = 0x7f00;  // as a child that exited with status 127: it cannot be waited for
        }
        pid_ = -1;
        return true;
    }
    return false;
}

MaybeFailure ChildProcess::wait_stopping(const StopSignals &signals, int &status, int &stop_signal)
{
    const FileDescriptor ended = end_of(pid_);
    ChildStopper stopper(*this);
    for (;;) {
        stop_signal = signals.stop_signal();
        stopper.stop_if_asked(stop_signal, false);
        const pid_t got = waitpid(pid_, &status, WNOHANG);
        if (got == pid_ || (got < 0 && errno != EINTR)) {
            const int error = errno;
            if ((stop_signal != 0 || sweep_group_) && own_group_) {
                kill(-pid_, SIGKILL);  // what the child started and left running
            }
            pid_ = -1;
            return got < 0 ? MaybeFailure(system_failure("cannot wait for " + program_, error))
                           : std::nullopt;
        }
        pollfd readable{ended.get(), POLLIN, 0};
        const timespec tick{0, 100'000'000};
        ppoll(&readable, ended.valid() ? 1 : 0, &tick, signals.waiting_mask());
    }
}

void ChildStopper::stop_if_asked(int signal_number, bool asked)
{
    if (signal_number == 0 && !asked) {
        return;
    }
    if (!asked_) {
        child_.signal(signal_number == SIGINT ? SIGINT : SIGTERM);
        asked_ = true;
        deadline_ = Clock::now() + std::chrono::seconds(2);
    } else if (Clock::now() > deadline_) {
        child_.signal(SIGKILL);
    }
}

std::string how_it_ended(int wait_status)
{
    if (WIFSIGNALED(wait_status)) {
        const int signal_number = WTERMSIG(wait_status);
        // NOLINTNEXTLINE(concurrency-mt-unsafe): the programs call this from one thread
        return "was killed by signal " + std::to_string(signal_number) + " (" + strsignal(signal_number) +
               ")";
    }
    return "exited with status " + std::to_string(WEXITSTATUS(wait_status));
}

}  // namespace pellmar::system
