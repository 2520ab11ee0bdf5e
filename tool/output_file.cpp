// SPDX-License-Identifier: MIT
#include "tool/output_file.h"

#include "tool/exit_cleanup.h"
#include "tool/link_path.h"
#include "tool/spool_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace pellmar::tool {

namespace {

// The permissions a plain fopen(path, "w") would have given: mkstemp's are
// 0600, which would surprise whoever shares the file.
mode_t default_file_mode()
{
    const mode_t mask = umask(0);
    umask(mask);
    return static_cast<mode_t>(0666 & ~mask);
}

// What is written through: opened as it is into `fd`, never created,
// truncated or followed through a link it has become since it was resolved.
// Refused when it cannot be opened, or when it is a regular file now, which
// writing into would leave the end of behind; `shown` names it.
MaybeError open_existing(const std::string &path, bool follow, const std::string &shown, int &fd)
{
    fd = open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW));
    if (fd < 0) {
        return system_error("cannot write " + shown, errno);
    }
    struct stat status {};
    if (fstat(fd, &status) != 0 || S_ISREG(status.st_mode)) {
        close(fd);
        fd = -1;
        return ToolError{"cannot write " + shown + ": it became a regular file while the output was made"};
    }
    return std::nullopt;
}

// NAME.XXXXXX beside `target`, NAME cut short where the whole would pass the
// longest name a directory entry can have.
std::string temporary_pattern(const std::string &target)
{
    constexpr std::size_t longest_name = 255;
    constexpr std::size_t suffix = 7;  // ".XXXXXX"
    const std::size_t slash = target.rfind('/');
    const std::size_t name_start = slash == std::string::npos ? 0 : slash + 1;
    std::string pattern = target;
    if (pattern.size() - name_start + suffix > longest_name) {
        pattern.resize(name_start + longest_name - suffix);
    }
    return pattern + ".XXXXXX";
}

}  // namespace

OutputFile::OutputFile(std::string path, Delivery delivery, Links links)
    : path_(std::move(path)), delivery_(delivery), links_(links)
{
}

OutputFile::~OutputFile()
{
    discard();
}

MaybeError OutputFile::open()
{
    if (path_ == "-") {
        target_ = path_;
        return open_through();
    }
    struct stat status {};
    const bool exists = lstat(path_.c_str(), &status) == 0;
    if (exists && links_ == Links::refuse && !S_ISREG(status.st_mode)) {
        return ToolError{"cannot write " + path_ + ": " +
                         (S_ISLNK(status.st_mode) ? "a symbolic link" : "not a regular file") +
                         " is in the way, and nothing is written through it"};
    }
    if (auto failed = resolve_links(path_, "cannot write " + path_, target_)) {
        return failed;
    }
    if (lstat(target_.c_str(), &status) != 0) {
        if (errno == ENOENT && stat(path_.c_str(), &status) == 0 && !S_ISREG(status.st_mode) &&
            !S_ISDIR(status.st_mode)) {
            // A link that only the kernel can follow, to what has no path
            // (/dev/stdout on a pipe): written through as it is.
            target_ = path_;
            follow_at_open_ = true;
            return open_through();
        }
        // Not there yet, or its directory is not: making the temporary tells.
        return open_temporary();
    }
    if (S_ISDIR(status.st_mode)) {
        return system_error("cannot write " + path_, EISDIR);
    }
    if (!S_ISREG(status.st_mode)) {
        return open_through();
    }
    // Renaming would replace even a file that may not be written; what
    // opening it for writing would refuse is refused.
    if (access(target_.c_str(), W_OK) != 0) {
        return system_error("cannot write " + path_, errno);
    }
    existing_ = true;
    existing_mode_ = status.st_mode & 07777;
    existing_owner_ = status.st_uid;
    existing_group_ = status.st_gid;
    return open_temporary();
}

// Beside the target, so that the rename stays in one directory of one file
// system, and readable, so that run can read its trace back.
MaybeError OutputFile::open_temporary()
{
    std::string pattern = temporary_pattern(target_);
    const EndingSignalsHeld held;  // until the new file is on the watch list
    const int fd = mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) {
        const int error_number = errno;
        if (error_number == EACCES || error_number == EROFS) {
            return system_error(
                "cannot write " + path_ + ": cannot make a new file in " + directory_of(target_),
                error_number);
        }
        return system_error("cannot write " + path_, error_number);
    }
    temporary_path_ = std::move(pattern);
    watch_slot_ = watch_temporary(temporary_path_.c_str());
    stream_ = fdopen(fd, "w+");
    if (stream_ == nullptr) {
        const int error_number = errno;
        close(fd);
        discard();
        return system_error("cannot write " + path_, error_number);
    }
    return std::nullopt;
}

MaybeError OutputFile::open_through()
{
    if (delivery_ == Delivery::whole) {
        SpoolFile spool;
        if (auto failed = open_spool_file(cannot_make_spool_for(shown_name()), spool)) {
            return failed;
        }
        stream_ = spool.release();
        spooled_ = true;
        return std::nullopt;
    }
    if (target_ == "-") {
        stream_ = stdout;
        return std::nullopt;
    }
    int fd = -1;
    if (auto failed = open_existing(target_, follow_at_open_, path_, fd)) {
        return failed;
    }
    stream_ = fdopen(fd, "w");
    if (stream_ == nullptr) {
        const int error_number = errno;
        close(fd);
        return system_error("cannot write " + path_, error_number);
    }
    return std::nullopt;
}

MaybeError OutputFile::commit()
{
    if (stream_ == nullptr) {
        return system_error("cannot write " + path_, EBADF);
    }
    if (spooled_) {
        auto copied = copy_spool();
        discard();
        return copied;
    }
    const bool written = std::fflush(stream_) == 0 && std::ferror(stream_) == 0;
    const int write_error = errno != 0 ? errno : EIO;
    if (temporary_path_.empty()) {  // written through
        const bool closed = stream_ == stdout || std::fclose(stream_) == 0;
        const int close_error = errno;
        stream_ = nullptr;
        if (!written || !closed) {
            return system_error(target_ == "-" ? std::string("write error") : "cannot write " + path_,
                                !written ? write_error : close_error);
        }
        return std::nullopt;
    }
    const int fd = fileno(stream_);
    if (existing_) {
        // The replacement is the user's file still: same owner where this
        // process may say so, same permissions.
        [[maybe_unused]] const int owned = fchown(fd, existing_owner_, existing_group_);
    }
    const bool mode_set = fchmod(fd, existing_ ? existing_mode_ : default_file_mode()) == 0;
    const int mode_error = errno;
    const bool closed = std::fclose(stream_) == 0;
    const int close_error = errno;
    stream_ = nullptr;
    if (!written || !closed || !mode_set) {
        discard();
        return system_error("cannot write " + path_, !written  ? write_error
                                                     : !closed ? close_error
                                                               : mode_error);
    }
    if (std::rename(temporary_path_.c_str(), target_.c_str()) != 0) {
        const int error_number = errno;
        discard();
        return system_error("cannot write " + path_, error_number);
    }
    forget_temporary(watch_slot_);
    watch_slot_ = -1;
    temporary_path_.clear();
    return std::nullopt;
}

MaybeError OutputFile::copy_spool()
{
    if (std::fflush(stream_) != 0 || std::ferror(stream_) != 0) {
        return system_error("cannot write the spool file for " + shown_name(), errno != 0 ? errno : EIO);
    }
    std::FILE *target = stdout;
    if (target_ != "-") {
        int fd = -1;
        if (auto failed = open_existing(target_, follow_at_open_, path_, fd)) {
            return failed;
        }
        target = fdopen(fd, "w");
        if (target == nullptr) {
            const int error_number = errno;
            close(fd);
            return system_error("cannot write " + path_, error_number);
        }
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
        if (target != stdout) {
            std::fclose(target);
        }
        return system_error("cannot read the spool file for " + shown_name(), errno != 0 ? errno : EIO);
    }
    if (target != stdout && std::fclose(target) != 0 && copied) {
        copied = false;
        error_number = errno;
    }
    if (copied) {
        return std::nullopt;
    }
    return system_error(target_ == "-" ? std::string("write error") : "cannot write " + path_, error_number);
}

std::string OutputFile::shown_name() const
{
    return path_ == "-" ? "standard output" : path_;
}

void OutputFile::close_stream()
{
    if (stream_ != nullptr && stream_ != stdout) {
        std::fclose(stream_);
    }
    stream_ = nullptr;
}

void OutputFile::discard()
{
    close_stream();
    spooled_ = false;
    if (!temporary_path_.empty()) {
        unlink(temporary_path_.c_str());
        forget_temporary(watch_slot_);
        watch_slot_ = -1;
        temporary_path_.clear();
    }
}

}  // namespace pellmar::tool
