// SPDX-License-Identifier: MIT
#include "tool/progress_display.h"

#include <sys/ioctl.h>
#include <unistd.h>

namespace pellmar::tool {

using trace::format_progress;
using trace::Progress;

namespace {

// Room at the end of the line for the cursor and a "^C".
constexpr std::size_t kept_free = 3;

// Three columns short of the terminal's; 0 when it cannot be told.
std::size_t line_width()
{
    winsize size{};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col <= kept_free) {
        return 0;
    }
    return static_cast<std::size_t>(size.ws_col) - kept_free;
}

void put(const std::string &text)
{
    // A lost progress line is no error worth stopping the run for.
    [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, text.data(), text.size());
}

}  // namespace

ProgressDisplay::ProgressDisplay() : enabled_(isatty(STDERR_FILENO) == 1) {}

void ProgressDisplay::update(const Progress &progress)
{
    const auto now = std::chrono::steady_clock::now();
    if (!enabled_ || (drawn_ && now - last_drawn_ < std::chrono::milliseconds(100))) {
        return;
    }
    const std::size_t width = line_width();
    const std::string label = label_.empty() ? std::string() : label_ + ": ";
    const std::size_t room = width == 0 ? 0 : width > label.size() ? width - label.size() : 1;
    // Built up by appending: gcc 12 at -O3 mistakes "x" + std::string for an overlapping copy.
    std::string line(1, '\r');
    line += label;
    line += format_progress(progress, room);
    line += "\x1b[K";
    put(line);
    drawn_ = true;
    last_drawn_ = now;
}

void ProgressDisplay::erase_line()
{
    if (enabled_) {
        put("\r\x1b[K");
        drawn_ = false;
    }
}

void ProgressDisplay::clear()
{
    if (drawn_) {
        put("\r\x1b[K");
        drawn_ = false;
    }
}

}  // namespace pellmar::tool
