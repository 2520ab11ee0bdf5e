// SPDX-License-Identifier: MIT
#include "tool/child_process.h"

#include "tool/exit_cleanup.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <string>
#include <utility>

extern char **environ;  // NOLINT(cppcoreguidelines-avoid-non-const-global-variables): POSIX's

namespace pellmar_trace {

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

// The spawn attributes: default dispositions for the signals this program
// handles, and an empty signal mask. A signal that whoever started this
// program ignored (nohup's SIGHUP, a background job's SIGINT) stays ignored
// in test-pellmar too; SIGPIPE, which is about the pipe to this program,
// gets its default.
bool set_up_attributes(posix_spawnattr_t &attributes)
{
    sigset_t defaults;
    sigset_t none;
    sigemptyset(&defaults);
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGQUIT}) {
        if (signal_number == SIGPIPE || !ignored_at_start(signal_number)) {
            sigaddset(&defaults, signal_number);
        }
    }
    sigemptyset(&none);
    return posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK) == 0 &&
           posix_spawnattr_setsigdefault(&attributes, &defaults) == 0 &&
           posix_spawnattr_setsigmask(&attributes, &none) == 0;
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
    : pid_(std::exchange(other.pid_, -1)), output_(std::move(other.output_))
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

MaybeFailure ChildProcess::start(const std::string &program, const std::vector<std::string> &arguments)
{
    std::array<int, 2> pipe_ends{};
    if (pipe2(pipe_ends.data(), O_CLOEXEC) != 0) {
        return failure("cannot make a pipe for " + program, errno);
    }
    FileDescriptor reading = FileDescriptor::owned(pipe_ends[0]);
    const FileDescriptor writing = FileDescriptor::owned(pipe_ends[1]);
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(program.c_str()));
    for (const std::string &argument : arguments) {
        argv.push_back(const_cast<char *>(argument.c_str()));
    }
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    int error = posix_spawn_file_actions_adddup2(&actions, writing.get(), STDOUT_FILENO);
    if (error == 0 && !set_up_attributes(attributes)) {
        error = EINVAL;
    }
    pid_t pid = -1;
    if (error == 0) {
        const bool search = program.find('/') == std::string::npos;
        error = (search ? posix_spawnp : posix_spawn)(&pid, program.c_str(), &actions, &attributes,
                                                      argv.data(), environ);
    }
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (error != 0) {
        return failure("cannot run " + program, error);
    }
    pid_ = pid;
    output_ = std::move(reading);
    return std::nullopt;
}

void ChildProcess::signal(int signal_number) const
{
    if (running()) {
        kill(pid_, signal_number);
    }
}

MaybeFailure ChildProcess::wait(int &status)
{
    output_.reset();
    while (waitpid(pid_, &status, 0) < 0) {
        if (errno != EINTR) {
            const int error = errno;
            pid_ = -1;
            return failure("cannot wait for test-pellmar", error);
        }
    }
    pid_ = -1;
    return std::nullopt;
}

}  // namespace pellmar_trace
