// SPDX-License-Identifier: MIT
#include "tool/output_file.h"

#include "tool/spool_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace pellmar_trace {

namespace {

// The permissions a plain fopen(path, "w") would have given: mkstemp's are
// 0600, which would surprise whoever shares the file.
mode_t default_file_mode()
{
    const mode_t mask = umask(0);
    umask(mask);
    return static_cast<mode_t>(0666 & ~mask);
}

}  // namespace

// Only a regular file (or none yet) is replaced by renaming a new one over
// it. Standard output, a device, a pipe or a symbolic link is written
// through, from a spool, once the output is complete.
bool OutputFile::replaceable(const std::string &path)
{
    if (path == "-") {
        return false;
    }
    struct stat status {};
    if (lstat(path.c_str(), &status) != 0) {
        return errno == ENOENT;
    }
    return S_ISREG(status.st_mode);
}

OutputFile::OutputFile(std::string path) : path_(std::move(path)) {}

OutputFile::~OutputFile()
{
    discard();
}

MaybeFailure OutputFile::open()
{
    if (!replaceable(path_)) {
        stream_ = open_spool_file().release();
        return stream_ != nullptr ? std::nullopt : fail("cannot make a spool file for " + shown_name(), errno);
    }
    // Beside the destination, so that the rename stays on one file system.
    std::string pattern = path_ + ".XXXXXX";
    const int fd = mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) {
        return fail("cannot write " + path_, errno);
    }
    temporary_path_ = pattern;
    stream_ = fdopen(fd, "w");
    if (stream_ == nullptr) {
        const int error_number = errno;
        close(fd);
        discard();
        return fail("cannot write " + path_, error_number);
    }
    return std::nullopt;
}

MaybeFailure OutputFile::commit()
{
    if (stream_ == nullptr) {
        return fail("cannot write " + path_, EBADF);
    }
    if (temporary_path_.empty()) {
        auto copied = copy_spool();
        discard();
        return copied;
    }
    const bool written = std::fflush(stream_) == 0 && std::ferror(stream_) == 0;
    const int write_error = errno != 0 ? errno : EIO;
    const int fd = fileno(stream_);
    const bool mode_set = fchmod(fd, default_file_mode()) == 0;
    const bool closed = std::fclose(stream_) == 0;
    stream_ = nullptr;
    if (!written || !closed || !mode_set) {
        const int error_number = !written ? write_error : errno;
        discard();
        return fail("cannot write " + path_, error_number);
    }
    if (std::rename(temporary_path_.c_str(), path_.c_str()) != 0) {
        const int error_number = errno;
        discard();
        return fail("cannot write " + path_, error_number);
    }
    temporary_path_.clear();
    return std::nullopt;
}

MaybeFailure OutputFile::copy_spool()
{
    if (std::fflush(stream_) != 0 || std::ferror(stream_) != 0) {
        return fail("cannot write the spool file for " + shown_name(), errno != 0 ? errno : EIO);
    }
    std::FILE *target = path_ == "-" ? stdout : std::fopen(path_.c_str(), "we");
    if (target == nullptr) {
        return fail("cannot write " + path_, errno);
    }
    std::rewind(stream_);
    std::array<char, 1 << 16> block{};
    bool copied = true;
    int error_number = 0;
    for (;;) {
        const std::size_t got = std::fread(block.data(), 1, block.size(), stream_);
        if (got > 0 && std::fwrite(block.data(), 1, got, target) != got) {
            copied = false;
            error_number = errno != 0 ? errno : EIO;
            break;
        }
        if (got < block.size()) {
            break;
        }
    }
    if (copied && std::ferror(stream_) != 0) {
        return fail("cannot read the spool file for " + shown_name(), errno != 0 ? errno : EIO);
    }
    if (target != stdout && std::fclose(target) != 0 && copied) {
        copied = false;
        error_number = errno;
    }
    if (copied) {
        return std::nullopt;
    }
    return fail(path_ == "-" ? std::string("write error") : "cannot write " + path_, error_number);
}

std::string OutputFile::shown_name() const
{
    return path_ == "-" ? "standard output" : path_;
}

void OutputFile::discard()
{
    if (stream_ != nullptr) {
        std::fclose(stream_);
        stream_ = nullptr;
    }
    if (!temporary_path_.empty()) {
        unlink(temporary_path_.c_str());
        temporary_path_.clear();
    }
}

MaybeFailure OutputFile::fail(const std::string &what, int error_number)
{
    return failure(what, error_number);
}

}  // namespace pellmar_trace
