// SPDX-License-Identifier: MIT
#include "support/run_process.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

// Starts a child with fork and execve, feeds its stderr, and its stdout when captured, into
// strings through pipes, and reports how it ended. run_process builds the argument and environment
// arrays and the descriptors before forking. The parent then drains the pipes, joins the optional
// companion thread and only then reaps the child, so the pid keeps naming that child until the
// end. One deadline, fixed just before the fork, covers both draining and waiting. A system call
// that fails in the parent's set-up, polling or waiting becomes an exception carrying the errno
// text.
extern char **environ;  // NOLINT(cppcoreguidelines-avoid-non-const-global-variables): POSIX

namespace pellmar_test {

namespace {

using Clock = std::chrono::steady_clock;

// Reads errno, so it has to be called straight after the failed call.
[[noreturn]] void throw_errno(const std::string &what)
{
    // The tests spawn children from one thread at a time.
    throw std::runtime_error(what + ": " + std::strerror(errno));  // NOLINT(concurrency-mt-unsafe)
}

std::array<int, 2> make_pipe()
{
    std::array<int, 2> ends{};
    // Close-on-exec keeps the parent's ends out of the program; the copies dup2 makes in the child
    // lose the flag. If the child kept a reading end of its own stdout pipe, closing the parent's
    // would not break that pipe.
    if (pipe2(ends.data(), O_CLOEXEC) != 0) {
        throw_errno("pipe2");
    }
    return ends;
}

// The pointers lead into the strings' own buffers, so `strings` must outlive the result and stay
// unchanged. The closing null is the end mark execve looks for.
std::vector<char *> pointers_to(std::vector<std::string> &strings)
{
    std::vector<char *> pointers;
    pointers.reserve(strings.size() + 1);
    for (auto &text : strings) {
        pointers.push_back(text.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

// Only async-signal-safe calls between fork and exec.
[[noreturn]] void exec_child(const char *program, char *const argv[], char *const envp[], int stdin_fd,
                             int stdout_fd, int stderr_fd, const ProcessOptions &options)
{
    dup2(stdin_fd, 0);
    if (stdout_fd >= 0) {
        dup2(stdout_fd, 1);
    } else {
        close(1);
    }
    dup2(stderr_fd, 2);
    // Ignored signals and the signal mask both survive exec, so the test process's settings would
    // otherwise reach the program.
    signal(SIGPIPE, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);  // NOLINT(concurrency-mt-unsafe): the child has one thread
    if (options.address_space_limit) {
        // Soft and hard limit are set alike, in the child, which leaves the parent's own address
        // space unlimited by this.
        const rlimit limit{*options.address_space_limit, *options.address_space_limit};
        setrlimit(RLIMIT_AS, &limit);
    }
    execve(program, argv, envp);
    // Reached only when execve fails. _exit skips the exit handlers and stdio buffers copied from
    // the parent, which exit would run and flush a second time.
    _exit(127);
}

// Counts newlines, so an unfinished last line does not count: "a\nb" has one line. Zero `lines`
// gives false, which turns early closing off.
bool has_lines(const std::string &text, std::size_t lines)
{
    return lines > 0 && static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) >= lines;
}

// Reads both pipes until they close or the deadline passes, and closes them;
// closes stdout's early once it has given `close_after_lines` lines.
bool drain(int out_fd, int err_fd, ProcessResult &result, Clock::time_point deadline,
           std::size_t close_after_lines)
{
    std::array<pollfd, 2> fds{{{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}}};
    std::array<std::string *, 2> sinks{&result.out, &result.err};
    std::array<char, 65536> chunk{};
    const auto finish = [&](std::size_t i) {
        close(fds[i].fd);
        // poll skips negative descriptors, and the outer loop ends once both are -1.
        fds[i].fd = -1;
    };
    bool in_time = true;
    while (fds[0].fd >= 0 || fds[1].fd >= 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            in_time = false;
            break;
        }
        // Waits at most a second at a time, which also keeps the count within poll's int; with
        // 2500 ms left it polls for 1000.
        const int ready =
            poll(fds.data(), fds.size(), static_cast<int>(std::min<long long>(left.count(), 1000)));
        if (ready < 0 && errno != EINTR) {
            throw_errno("poll");
        }
        for (std::size_t i = 0; i < fds.size(); ++i) {
            if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
                continue;
            }
            const ssize_t got = read(fds[i].fd, chunk.data(), chunk.size());
            if (got > 0) {
                sinks[i]->append(chunk.data(), static_cast<std::size_t>(got));
            }
            // The whole chunk is kept even when it runs past the wanted line, so `out` can hold
            // more lines than asked for.
            const bool enough = i == 0 && got > 0 && has_lines(result.out, close_after_lines);
            if (enough || got == 0 || (got < 0 && errno != EINTR)) {
                finish(i);
            }
        }
    }
    for (std::size_t i = 0; i < fds.size(); ++i) {
        if (fds[i].fd >= 0) {
            finish(i);
        }
    }
    return in_time;
}

void wait_for(pid_t pid, ProcessResult &result, Clock::time_point deadline)
{
    int status = 0;
    for (;;) {
        // WNOHANG keeps the loop free to watch the deadline, which a blocking wait could not do.
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            break;
        }
        if (done < 0 && errno != EINTR) {
            throw_errno("waitpid");
        }
        // Tested after waitpid, so a child found ended is not marked as timed out here. When drain
        // has already run out of time the flag is set and no second kill is sent; the loop goes on
        // until the child is reaped.
        if (Clock::now() >= deadline && !result.timed_out) {
            result.timed_out = true;
            kill(pid, SIGKILL);
        }
        usleep(1000);
    }
    if (WIFEXITED(status)) {
        result.exit_status = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
    }
}

int open_or_throw(const char *path, int flags)
{
    // The mode matters only when `flags` has O_CREAT.
    const int fd = open(path, flags | O_CLOEXEC, 0644);
    if (fd < 0) {
        throw_errno(std::string("open ") + path);
    }
    return fd;
}

}  // namespace

ProcessResult run_process(const std::string &program, const std::vector<std::string> &arguments,
                          const ProcessOptions &options)
{
    std::vector<std::string> argv_strings{program};
    argv_strings.insert(argv_strings.end(), arguments.begin(), arguments.end());
    std::vector<std::string> env_strings;
    for (char **entry = environ; *entry != nullptr; ++entry) {
        env_strings.emplace_back(*entry);
    }
    for (const auto &extra : options.extra_environment) {  // an extra NAME=value replaces ours
        // The '=' stays in the name, so "LANG=C" replaces "LANG=..." but leaves "LANGUAGE=..."
        // alone.
        const std::string name = extra.substr(0, extra.find('=') + 1);
        std::erase_if(env_strings, [&](const std::string &entry) { return entry.starts_with(name); });
        env_strings.push_back(extra);
    }
    // Done before the fork, since allocating memory is not async-signal-safe in the child.
    const auto argv = pointers_to(argv_strings);
    const auto envp = pointers_to(env_strings);

    const int stdin_fd = open_or_throw(options.stdin_path.c_str(), O_RDONLY);
    const auto err_pipe = make_pipe();
    std::array<int, 2> out_pipe{-1, -1};
    // Stays -1 for StdoutTarget::closed, which tells exec_child to close descriptor 1.
    int child_stdout = -1;
    switch (options.stdout_target) {
        case StdoutTarget::capture:
            out_pipe = make_pipe();
            child_stdout = out_pipe[1];
            break;
        case StdoutTarget::file:
            child_stdout = open_or_throw(options.stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC);
            break;
        case StdoutTarget::broken_pipe:
            out_pipe = make_pipe();
            close(out_pipe[0]);
            out_pipe[0] = -1;
            child_stdout = out_pipe[1];
            break;
        case StdoutTarget::closed:
            break;
    }

    ProcessResult result;
    const auto started = Clock::now();
    const auto deadline = started + options.timeout;
    const pid_t pid = fork();
    if (pid < 0) {
        throw_errno("fork");
    }
    if (pid == 0) {
        exec_child(program.c_str(), argv.data(), envp.data(), stdin_fd, child_stdout, err_pipe[1], options);
    }
    // The parent must drop its writing ends, or the pipes would never report end of file and drain
    // would run to the deadline.
    close(stdin_fd);
    close(err_pipe[1]);
    if (child_stdout >= 0) {
        close(child_stdout);
    }
    std::atomic<bool> stop_alongside{false};
    std::thread alongside;
    if (options.alongside) {
        alongside = std::thread(options.alongside, pid, std::cref(stop_alongside));
    }
    // With -1 drain follows stderr alone.
    const int out_read = options.stdout_target == StdoutTarget::capture ? out_pipe[0] : -1;
    if (!drain(out_read, err_pipe[0], result, deadline, options.close_stdout_after_lines)) {
        result.timed_out = true;
        kill(pid, SIGKILL);
    }
    // The child may still run, stopped even, with its pipes closed: let the
    // companion finish (it must leave the child running) before reaping.
    stop_alongside.store(true);
    if (alongside.joinable()) {
        alongside.join();
    }
    wait_for(pid, result, deadline);
    result.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
    return result;
}

std::string describe(const ProcessResult &result)
{
    // Tested before the signal, because a child killed at the deadline also carries SIGKILL.
    if (result.timed_out) {
        return "timed out after " + std::to_string(result.elapsed.count()) + " ms";
    }
    if (result.signal != 0) {
        return std::string("killed by signal ") + strsignal(result.signal);  // NOLINT(concurrency-mt-unsafe)
    }
    return "exited with status " + std::to_string(result.exit_status) + ", stderr: \"" + result.err + "\"";
}

}  // namespace pellmar_test
