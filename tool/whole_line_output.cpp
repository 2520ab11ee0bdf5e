// SPDX-License-Identifier: MIT
#include "tool/whole_line_output.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace pellmar_trace {

bool write_all(int fd, const char *data, std::size_t size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            if (written == 0) {
                errno = EIO;
            }
            return false;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

void WholeLineOutput::write(std::string_view chunk)
{
    const std::size_t last_feed = chunk.rfind('\n');
    if (last_feed != std::string_view::npos) {
        put(held_);
        held_.clear();
        const std::string_view whole = chunk.substr(0, last_feed + 1);
        put(whole);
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
    if (fd_ < 0 || error_ != 0 || text.empty()) {
        return;
    }
    if (!write_all(fd_, text.data(), text.size())) {
        error_ = errno != 0 ? errno : EIO;
    }
}

}  // namespace pellmar_trace
