// SPDX-License-Identifier: MIT
#include "tool/child_process.h"

#include "tool/exit_cleanup.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <string>
#include <utility>

namespace pellmar::tool {

namespace {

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

// In the child, between fork and exec, with only async-signal-safe calls:
// dies with this process, takes `output` as its standard output, has
// default dispositions for the signals this program handles and an empty
// signal mask, and runs `argv`. A signal that whoever started this program
// ignored (nohup's SIGHUP, a background job's SIGINT) stays ignored in
// test-pellmar too; SIGPIPE, which is about the pipe to this program, gets
// its default. What fails is told through `report`, as an errno, before it
// exits.
[[noreturn]] void become_child(pid_t parent, int output, int report, const char *program, char *const *argv,
                               bool search)
{
    int error = 0;
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) {
        error = errno;
    } else if (getppid() != parent) {
        error = ESRCH;  // the parent died before the request above took hold
    }
    struct sigaction by_default {};
    by_default.sa_handler = SIG_DFL;
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGQUIT}) {
        if (signal_number == SIGPIPE || !ignored_at_start(signal_number)) {
            sigaction(signal_number, &by_default, nullptr);
        }
    }
    sigset_t none;
    sigemptyset(&none);
    // NOLINTNEXTLINE(concurrency-mt-unsafe): the child of a process with one thread
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (error == 0 && dup2(output, STDOUT_FILENO) < 0) {
        error = errno;
    }
    if (error == 0) {
        (search ? execvp : execv)(program, argv);
        error = errno;
    }
    (void)!write(report, &error, sizeof error);
    _exit(127);
}

// What the child sent before it exited, as why `program` cannot run; nothing
// once the exec closed the report pipe.
MaybeError child_report(int report, const std::string &program)
{
    int error = 0;
    ssize_t got = 0;
    do {
        got = read(report, &error, sizeof error);
    } while (got < 0 && errno == EINTR);
    if (got != static_cast<ssize_t>(sizeof error)) {
        return std::nullopt;
    }
    return system_error("cannot run " + program, error);
}

}  // namespace

std::string find_test_pellmar()
{
    const std::string directory = own_directory();
    if (!directory.empty()) {
        std::string beside = directory + "/test-pellmar";
        if (access(beside.c_str(), X_OK) == 0) {
            return beside;
        }
    }
    return "test-pellmar";
}

ChildProcess::ChildProcess(ChildProcess &&other) noexcept
    : pid_(std::exchange(other.pid_, -1)), output_(std::move(other.output_)), terminal_(other.terminal_)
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

MaybeError ChildProcess::start(const std::string &program, const std::vector<std::string> &arguments,
                               bool terminal)
{
    OutputChannel channel;
    if (!terminal || open_pseudo_terminal(channel)) {
        if (auto failed = open_pipe(channel, program)) {
            return failed;
        }
    }
    std::array<int, 2> report_ends{};
    if (pipe2(report_ends.data(), O_CLOEXEC) != 0) {
        return system_error("cannot make a pipe for " + program, errno);
    }
    const FileDescriptor report_reading = FileDescriptor::owned(report_ends[0]);
    FileDescriptor report_writing = FileDescriptor::owned(report_ends[1]);
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(program.c_str()));
    for (const std::string &argument : arguments) {
        argv.push_back(const_cast<char *>(argument.c_str()));
    }
    argv.push_back(nullptr);
    const bool search = program.find('/') == std::string::npos;
    const pid_t parent = getpid();
    // pellmar-trace has one thread, so the child may run code before exec.
    const pid_t pid = fork();
    if (pid < 0) {
        return system_error("cannot run " + program, errno);
    }
    if (pid == 0) {
        become_child(parent, channel.writing.get(), report_writing.get(), program.c_str(), argv.data(),
                     search);
    }
    // Only the child holds the writing ends now, so that the end of its
    // output, and of its report, shows here.
    channel.writing.reset();
    report_writing.reset();
    if (auto not_run = child_report(report_reading.get(), program)) {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return not_run;
    }
    pid_ = pid;
    output_ = std::move(channel.reading);
    terminal_ = channel.terminal;
    return std::nullopt;
}

void ChildProcess::signal(int signal_number) const
{
    if (running()) {
        kill(pid_, signal_number);
    }
}

MaybeError ChildProcess::wait(int &status)
{
    output_.reset();
    while (waitpid(pid_, &status, 0) < 0) {
        if (errno != EINTR) {
            const int error = errno;
            pid_ = -1;
            return system_error("cannot wait for test-pellmar", error);
        }
    }
    pid_ = -1;
    return std::nullopt;
}

}  // namespace pellmar::tool
