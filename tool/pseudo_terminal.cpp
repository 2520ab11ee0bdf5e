// SPDX-License-Identifier: MIT
#include "tool/pseudo_terminal.h"

#include "system/standard_descriptors.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>

namespace pellmar::tool {

// Both functions give the caller an OutputChannel whose ends come from different kernel objects
// but are used alike, and tell by `terminal` which kind it got. Each system call is checked in
// turn, and the first that fails ends the function with its errno in the message. The
// pseudo-terminal is built up in local descriptors and handed over at the end, while the pipe's
// ends go straight into the channel.
MaybeError open_pseudo_terminal(OutputChannel &channel)
{
    FileDescriptor master =
        system::above_standard(FileDescriptor::owned(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC)));
    if (!master.valid()) {
        return system_error("cannot open a pseudo-terminal", errno);
    }
    std::array<char, 128> slave_name{};
    // The order counts: the slave cannot be opened until grantpt and unlockpt have succeeded on
    // the master.
    if (grantpt(master.get()) != 0 || unlockpt(master.get()) != 0 ||
        ptsname_r(master.get(), slave_name.data(), slave_name.size()) != 0) {
        return system_error("cannot set up a pseudo-terminal", errno);
    }
    FileDescriptor slave =
        system::above_standard(FileDescriptor::owned(open(slave_name.data(), O_RDWR | O_NOCTTY | O_CLOEXEC)));
    if (!slave.valid()) {
        return system_error(std::string("cannot open ") + slave_name.data(), errno);
    }
    termios settings{};
    if (tcgetattr(slave.get(), &settings) != 0) {
        return system_error(std::string("cannot read the settings of ") + slave_name.data(), errno);
    }
    // This changes only the struct; tcsetattr below applies it. Starting from the current settings
    // keeps those that raw mode does not touch.
    cfmakeraw(&settings);
    if (tcsetattr(slave.get(), TCSANOW, &settings) != 0) {
        return system_error(std::string("cannot set ") + slave_name.data() + " to raw mode", errno);
    }
    // Nothing before this touches `channel`, so a failure leaves it as the caller passed it.
    channel.reading = std::move(master);
    channel.writing = std::move(slave);
    channel.terminal = true;
    return std::nullopt;
}

MaybeError open_pipe(OutputChannel &channel, const std::string &program)
{
    std::array<int, 2> ends{};
    if (pipe2(ends.data(), O_CLOEXEC) != 0) {
        return system_error("cannot make a pipe for " + program, errno);
    }
    channel.reading = system::above_standard(FileDescriptor::owned(ends[0]));
    channel.writing = system::above_standard(FileDescriptor::owned(ends[1]));
    if (!channel.reading.valid() || !channel.writing.valid()) {
        return system_error("cannot make a pipe for " + program, errno);
    }
    channel.terminal = false;
    return std::nullopt;
}

}  // namespace pellmar::tool
