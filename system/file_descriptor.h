// SPDX-License-Identifier: MIT
// A file descriptor that says whether this program owns it: an owned one is
// closed when its object goes, a borrowed one (a standard stream) never.
#ifndef PELLMAR_SYSTEM_FILE_DESCRIPTOR_H
#define PELLMAR_SYSTEM_FILE_DESCRIPTOR_H

#include <unistd.h>

#include <utility>

namespace pellmar::system {

class FileDescriptor {
public:
    FileDescriptor() = default;
    static FileDescriptor owned(int fd) { return FileDescriptor(fd, fd >= 0); }
    static FileDescriptor borrowed(int fd) { return FileDescriptor(fd, false); }

    FileDescriptor(FileDescriptor &&other) noexcept
        : fd_(std::exchange(other.fd_, -1)), owned_(std::exchange(other.owned_, false))
    {
    }
    FileDescriptor &operator=(FileDescriptor &&other) noexcept
    {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
            owned_ = std::exchange(other.owned_, false);
        }
        return *this;
    }
    FileDescriptor(const FileDescriptor &) = delete;
    FileDescriptor &operator=(const FileDescriptor &) = delete;
    ~FileDescriptor() { reset(); }

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    bool is_owned() const { return owned_; }

    // Gives the descriptor up to whoever takes it over (fdopen), unclosed.
    int release()
    {
        owned_ = false;
        return std::exchange(fd_, -1);
    }

    // Closes an owned descriptor now; either way, holds none afterwards.
    void reset()
    {
        if (owned_) {
            close(fd_);
        }
        fd_ = -1;
        owned_ = false;
    }

private:
    FileDescriptor(int fd, bool owned) : fd_(fd), owned_(owned) {}

    int fd_ = -1;
    bool owned_ = false;
};

}  // namespace pellmar::system

#endif
