// SPDX-License-Identifier: MIT
#include "system/private_directory.h"

#include "system/spool_file.h"
#include "system/standard_descriptors.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace pellmar::system {

namespace {

constexpr char gone_already = 'x';  // what the maker writes when it removed the directory itself

void remove_tree(const std::string &path)
{
    // A compiler the maker started may still be writing there as the maker
    // dies: try again while something is left.
    for (int attempt = 0; attempt < 50; ++attempt) {
        std::error_code error;
        std::filesystem::remove_all(path, error);
        if (!std::filesystem::exists(path, error)) {
            return;
        }
        usleep(100'000);
    }
}

// In the sweeper, forked from a process of one thread: holds nothing of its
// maker's but its end of the line to it, and is reached by no signal of a
// terminal, so that it outlives whatever ends its maker. What was ignored
// when the maker started stays ignored; what the maker catches is back to
// its default.
[[noreturn]] void sweep(int reading, const std::string &path)
{
    setsid();
    const int null = open("/dev/null", O_RDWR);
    for (int standard = STDIN_FILENO; standard <= STDERR_FILENO; ++standard) {
        dup2(null, standard);
    }
    if (dup2(reading, STDERR_FILENO + 1) >= 0) {
        close_range(STDERR_FILENO + 2, ~0U, 0);
    }
    struct sigaction by_default {};
    by_default.sa_handler = SIG_DFL;
    for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
        struct sigaction found {};
        if (sigaction(signal_number, nullptr, &found) == 0 && found.sa_handler != SIG_IGN) {
            sigaction(signal_number, &by_default, nullptr);
        }
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);  // NOLINT(concurrency-mt-unsafe): one thread
    char told = 0;
    ssize_t got = 0;
    do {
        got = read(STDERR_FILENO + 1, &told, 1);
    } while (got < 0 && errno == EINTR);
    if (got != 1 || told != gone_already) {
        remove_tree(path);
    }
    _exit(0);
}

}  // namespace

MaybeFailure PrivateDirectory::make(const std::string &prefix)
{
    std::string pattern = temporary_directory() + "/" + prefix + "-XXXXXX";
    // A socket rather than a pipe, so that telling a sweeper that is gone
    // already raises no SIGPIPE (MSG_NOSIGNAL).
    std::array<int, 2> ends{};
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends.data()) != 0) {
        return system_failure("cannot make a pipe for the sweeper of " + pattern, errno);
    }
    FileDescriptor reading = above_standard(FileDescriptor::owned(ends[0]));
    FileDescriptor writing = above_standard(FileDescriptor::owned(ends[1]));
    if (!reading.valid() || !writing.valid()) {
        return system_failure("cannot make a pipe for the sweeper of " + pattern, errno);
    }
    if (mkdtemp(pattern.data()) == nullptr) {
        return system_failure("cannot make a directory like " + pattern, errno);
    }
    const pid_t sweeper = fork();
    if (sweeper < 0) {
        const int error = errno;
        std::error_code ignored;
        std::filesystem::remove(pattern, ignored);
        return system_failure("cannot start the sweeper of " + pattern, error);
    }
    if (sweeper == 0) {
        writing.reset();
        sweep(reading.get(), pattern);
    }
    path_ = std::move(pattern);
    sweeper_ = std::move(writing);
    return std::nullopt;
}

void PrivateDirectory::remove()
{
    if (path_.empty()) {
        return;
    }
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
    // Something still writing there (a compiler's last file) is left to the
    // sweeper, which tries again until it is gone.
    if (sweeper_.valid() && !std::filesystem::exists(path_, ignored)) {
        (void)!send(sweeper_.get(), &gone_already, 1, MSG_NOSIGNAL);
    }
    sweeper_.reset();
    path_.clear();
}

}  // namespace pellmar::system
