// SPDX-License-Identifier: MIT
#include "tool/child_process.h"

#include <unistd.h>

#include <string>
#include <utility>

namespace pellmar::tool {

// A failed lookup still gives a usable name: an unknown own directory, or no executable file
// beside this program, both end at the bare name.
std::string find_test_pellmar()
{
    const std::string directory = system::own_directory();
    if (!directory.empty()) {
        std::string beside = directory + "/test-pellmar";
        if (access(beside.c_str(), X_OK) == 0) {
            return beside;
        }
    }
    return "test-pellmar";
}

MaybeError ChildProcess::start(const std::string &program, const std::vector<std::string> &arguments,
                               bool terminal)
{
    OutputChannel channel;
    // Without `terminal` the pseudo-terminal is never tried; when opening one fails, its error is
    // dropped and only the pipe's own failure is reported.
    if (!terminal || open_pseudo_terminal(channel)) {
        if (auto failed = open_pipe(channel, program)) {
            return failed;
        }
    }
    if (auto failed = child_.start(program, arguments, system::ChildSetup{channel.writing.get()})) {
        return failed;
    }
    // Only the child holds the writing end now, so that the end of its
    // output shows here.
    channel.writing.reset();
    output_ = std::move(channel.reading);
    terminal_ = channel.terminal;
    return std::nullopt;
}

MaybeError ChildProcess::wait(int &status)
{
    // Must come before the wait: a child blocked on a full pipe that nobody reads would never end,
    // and the wait with it.
    output_.reset();
    return child_.wait(status);
}

}  // namespace pellmar::tool
