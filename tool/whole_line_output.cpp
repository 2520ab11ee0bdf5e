// SPDX-License-Identifier: MIT
#include "tool/whole_line_output.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace pellmar::tool {

namespace {

// write_all's loop: 0, or the error number of the write that failed, which
// WholeLineOutput keeps as its state.
int write_fully(int fd, std::string_view data)
{
    while (!data.empty()) {
        const ssize_t written = ::write(fd, data.data(), data.size());
        if (written < 0 && errno == EINTR) {
            // Nothing was written before the signal came, so the same bytes are tried again.
            continue;
        }
        if (written < 0) {
            // 0 is this function's word for success, so a failure must never return it.
            return errno != 0 ? errno : EIO;
        }
        if (written == 0) {
            // data is not empty here, so a write that takes nothing could repeat for ever; it ends
            // as an error instead.
            return EIO;
        }
        data.remove_prefix(static_cast<std::size_t>(written));
    }
    return 0;
}

}  // namespace

MaybeError write_all(int fd, std::string_view data, const std::string &what)
{
    if (const int error = write_fully(fd, data); error != 0) {
        return system_error(what, error);
    }
    return std::nullopt;
}

void WholeLineOutput::write(std::string_view chunk)
{
    const std::size_t last_feed = chunk.rfind('\n');
    if (last_feed != std::string_view::npos) {
        // What is held goes out first, since it is the start of the line that this chunk
        // completes. With "ab" held, the chunk "c\nde" writes "ab" and then "c\n", adds 1 to
        // lines_ and leaves "de" held.
        put(held_);
        held_.clear();
        const std::string_view whole = chunk.substr(0, last_feed + 1);
        put(whole);
        // Counting in the chunk alone is enough, because held_ never contains a line feed.
        lines_ += static_cast<uint64_t>(std::count(whole.begin(), whole.end(), '\n'));
        chunk.remove_prefix(last_feed + 1);
    }
    held_.append(chunk);
    if (held_.size() > max_held) {
        put(held_);
        held_.clear();
    }
}

void WholeLineOutput::finish()
{
    put(held_);
    held_.clear();
}

void WholeLineOutput::put(std::string_view text)
{
    // The first error sticks: later text is dropped rather than written after a gap.
    if (fd_ < 0 || error_ != 0 || text.empty()) {
        return;
    }
    error_ = write_fully(fd_, text);
}

}  // namespace pellmar::tool
