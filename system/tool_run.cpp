// SPDX-License-Identifier: MIT
#include "system/tool_run.h"

#include "system/child_process.h"
#include "system/ending_signals.h"
#include "system/held_signals.h"
#include "system/standard_descriptors.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <utility>

namespace pellmar::system {

namespace {

// NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables): one for the process
std::unique_ptr<StopSignals> held;

// What `fd` holds from its start.
std::string read_back(int fd)
{
    std::string text;
    std::array<char, 1 << 14> block{};
    // A descriptor passed on through fork shares its offset with the child's, so after the child's
    // writes it stands at the end and a read would find nothing.
    if (lseek(fd, 0, SEEK_SET) != 0) {
        return text;
    }
    for (;;) {
        const ssize_t got = read(fd, block.data(), block.size());
        if (got < 0 && errno == EINTR) {
            continue;
        }
        // End of file and a read error end alike, with the text so far. 40000 bytes come as at
        // most 16384 at a time, then a read of 0.
        if (got <= 0) {
            return text;
        }
        text.append(block.data(), static_cast<std::size_t>(got));
    }
}

FileDescriptor new_output(const std::string &path)
{
    if (path.empty()) {
        return {};
    }
    // O_EXCL makes an existing name, even a dangling link, fail with EEXIST, so nothing already
    // there is overwritten.
    return above_standard(
        FileDescriptor::owned(open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600)));
}

// Needs a non-empty `command` and an earlier `hold_stop_signals()`, as `*held` is dereferenced
// unchecked.
ChildEnd start_and_wait(const std::vector<std::string> &command, const ChildSetup &setup)
{
    ChildEnd end;
    ChildProcess child;
    // The first element is the program and the rest its arguments: {"nm", "-C", "a.o"} starts nm
    // with "-C" and "a.o".
    if (auto failed = child.start(command[0], {command.begin() + 1, command.end()}, setup)) {
        end.why = failed->message;
        return end;
    }
    end.started = true;
    if (auto failed = child.wait_stopping(*held, end.status, end.stop_signal)) {
        // A failed wait leaves no status to rely on, so it is reported like a failed start:
        // callers need to check only `started` before reading `status`.
        end.started = false;
        end.why = failed->message;
    }
    return end;
}

}  // namespace

void hold_stop_signals()
{
    held = std::make_unique<StopSignals>(ending_signals);
}

int stop_signal_come()
{
    // Also 0 before `hold_stop_signals()`, when there is nothing to ask.
    return held ? held->stop_signal() : 0;
}

ChildEnd run_child(const std::vector<std::string> &command, const std::string &output_path, bool keep_messages)
{
    ChildEnd end;
    const FileDescriptor output = new_output(output_path);
    if (!output_path.empty() && !output.valid()) {
        end.why = system_failure("cannot write " + output_path, errno).message;
        return end;
    }
    const FileDescriptor messages =
        keep_messages ? above_standard(FileDescriptor::owned(memfd_create("messages", MFD_CLOEXEC)))
                      : FileDescriptor();
    if (keep_messages && !messages.valid()) {
        end.why = system_failure("cannot keep the messages of " + command[0], errno).message;
        return end;
    }
    ChildSetup setup;
    setup.output = output.get();
    setup.errors = messages.get();
    setup.own_group = keep_messages;
    // This replaces the whole of `end`, so `messages` can be filled in only afterwards. Both
    // descriptors stay open here until the function returns.
    end = start_and_wait(command, setup);
    if (keep_messages) {
        end.messages = read_back(messages.get());
        std::fputs(end.messages.c_str(), stderr);
        std::fflush(stderr);
    }
    return end;
}

ChildEnd run_confined(const std::string &program, int program_fd, std::function<int()> confine)
{
    ChildSetup setup;
    setup.own_group = true;
    setup.sweep_group = true;
    setup.program_fd = program_fd;
    // Runs in the child, so what it changes in memory is not seen in this process.
    setup.confine = std::move(confine);
    return start_and_wait({program}, setup);
}

void end_by_held_signal(int stop_signal)
{
    held.reset();  // the dispositions found at the start, the mask open again
    // Must not return, since this function is declared [[noreturn]].
    end_by_signal(stop_signal);
}

}  // namespace pellmar::system
