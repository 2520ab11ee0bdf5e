// SPDX-License-Identifier: MIT
#include "system/output_file.h"

#include "system/ending_signals.h"
#include "system/link_path.h"
#include "system/spool_file.h"
#include "system/standard_descriptors.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace pellmar::system {

// A stream's descriptor, and the error number of its first failed write or
// close, kept when it happens: errno, by the time the stream's error flag is
// looked at, may be another call's.
struct KeptErrorStream {
    int fd = -1;
    int first_error = 0;

    void keep(int error_number)
    {
        if (first_error == 0) {
            first_error = error_number != 0 ? error_number : EIO;
        }
    }
};

namespace {

extern "C" ssize_t kept_read(void *cookie, char *buffer, size_t size)
{
    auto *kept = static_cast<KeptErrorStream *>(cookie);
    ssize_t got = 0;
    do {
        got = read(kept->fd, buffer, size);
    } while (got < 0 && errno == EINTR);
    return got;
}

extern "C" ssize_t kept_write(void *cookie, const char *buffer, size_t size)
{
    auto *kept = static_cast<KeptErrorStream *>(cookie);
    size_t done = 0;
    while (done < size) {
        const ssize_t written = write(kept->fd, buffer + done, size - done);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            kept->keep(written < 0 ? errno : EIO);
            return done > 0 ? static_cast<ssize_t>(done) : -1;
        }
        done += static_cast<size_t>(written);
    }
    return static_cast<ssize_t>(done);
}

extern "C" int kept_seek(void *cookie, off64_t *offset, int whence)
{
    auto *kept = static_cast<KeptErrorStream *>(cookie);
    const off64_t at = lseek64(kept->fd, *offset, whence);
    if (at < 0) {
        return -1;
    }
    *offset = at;
    return 0;
}

extern "C" int kept_close(void *cookie)
{
    auto *kept = static_cast<KeptErrorStream *>(cookie);
    const int closed = close(kept->fd);
    if (closed != 0) {
        kept->keep(errno);
    }
    kept->fd = -1;
    return closed;
}

// A stream over `fd` (which it takes) into `stream`, keeping its errors in
// `kept`; nothing when none can be made, `fd` closed.
std::FILE *kept_error_stream(FileDescriptor fd, std::unique_ptr<KeptErrorStream> &kept)
{
    kept = std::make_unique<KeptErrorStream>();
    kept->fd = fd.get();
    const cookie_io_functions_t functions{kept_read, kept_write, kept_seek, kept_close};
    std::FILE *stream = fopencookie(kept.get(), "w+", functions);
    if (stream != nullptr) {
        (void)fd.release();
    }
    return stream;
}

// The error number that a stream's failure is told by.
int error_of(const std::unique_ptr<KeptErrorStream> &kept, int otherwise)
{
    return kept && kept->first_error != 0 ? kept->first_error : otherwise != 0 ? otherwise : EIO;
}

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
MaybeFailure open_existing(const std::string &path, bool follow, const std::string &shown, int &fd)
{
    fd = open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW));
    if (fd < 0) {
        return system_failure("cannot write " + shown, errno);
    }
    struct stat status {};
    if (fstat(fd, &status) != 0 || S_ISREG(status.st_mode)) {
        close(fd);
        fd = -1;
        return Failure{"cannot write " + shown + ": it became a regular file while the output was made"};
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

MaybeFailure OutputFile::open()
{
    if (path_ == "-") {
        target_ = path_;
        return open_through();
    }
    struct stat status {};
    const bool exists = lstat(path_.c_str(), &status) == 0;
    if (exists && links_ == Links::refuse && !S_ISREG(status.st_mode)) {
        return Failure{"cannot write " + path_ + ": " +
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
        return system_failure("cannot write " + path_, EISDIR);
    }
    if (!S_ISREG(status.st_mode)) {
        return open_through();
    }
    // Renaming would replace even a file that may not be written; what
    // opening it for writing would refuse is refused.
    if (access(target_.c_str(), W_OK) != 0) {
        return system_failure("cannot write " + path_, errno);
    }
    existing_ = true;
    existing_mode_ = status.st_mode & 07777;
    existing_owner_ = status.st_uid;
    existing_group_ = status.st_gid;
    return open_temporary();
}

// Beside the target, so that the rename stays in one directory of one file
// system, and readable, so that run can read its trace back.
MaybeFailure OutputFile::open_temporary()
{
    std::string pattern = temporary_pattern(target_);
    const EndingSignalsHeld held;  // until the new file is on the watch list
    FileDescriptor fd = above_standard(FileDescriptor::owned(mkostemp(pattern.data(), O_CLOEXEC)));
    if (!fd.valid()) {
        const int error_number = errno;
        if (error_number == EACCES || error_number == EROFS) {
            return system_failure(
                "cannot write " + path_ + ": cannot make a new file in " + directory_of(target_),
                error_number);
        }
        return system_failure("cannot write " + path_, error_number);
    }
    temporary_path_ = std::move(pattern);
    watch_slot_ = watch_temporary(temporary_path_.c_str());
    stream_ = kept_error_stream(std::move(fd), kept_);
    if (stream_ == nullptr) {
        const int error_number = errno;
        discard();
        return system_failure("cannot write " + path_, error_number);
    }
    return std::nullopt;
}

MaybeFailure OutputFile::open_through()
{
    if (delivery_ == Delivery::whole) {
        FileDescriptor spool;
        if (auto failed = open_spool_descriptor(cannot_make_spool_for(shown_name()), spool)) {
            return failed;
        }
        stream_ = kept_error_stream(std::move(spool), kept_);
        if (stream_ == nullptr) {
            return system_failure(cannot_make_spool_for(shown_name()), errno);
        }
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
    stream_ = kept_error_stream(above_standard(FileDescriptor::owned(fd)), kept_);
    if (stream_ == nullptr) {
        return system_failure("cannot write " + path_, errno);
    }
    return std::nullopt;
}

int OutputFile::descriptor() const
{
    return kept_ ? kept_->fd : stream_ != nullptr ? fileno(stream_) : -1;
}

MaybeFailure OutputFile::commit()
{
    if (stream_ == nullptr) {
        return system_failure("cannot write " + path_, EBADF);
    }
    if (spooled_) {
        auto copied = copy_spool();
        discard();
        return copied;
    }
    const bool written = std::fflush(stream_) == 0 && std::ferror(stream_) == 0;
    const int write_error = error_of(kept_, errno);
    if (temporary_path_.empty()) {  // written through
        const bool closed = stream_ == stdout || std::fclose(stream_) == 0;
        const int close_error = error_of(kept_, errno);
        stream_ = nullptr;
        if (!written || !closed) {
            return system_failure(target_ == "-" ? std::string("write error") : "cannot write " + path_,
                                !written ? write_error : close_error);
        }
        return std::nullopt;
    }
    const int fd = descriptor();
    if (existing_) {
        // The replacement is the user's file still: same owner where this
        // process may say so, same permissions.
        [[maybe_unused]] const int owned = fchown(fd, existing_owner_, existing_group_);
    }
    const bool mode_set = fchmod(fd, existing_ ? existing_mode_ : default_file_mode()) == 0;
    const int mode_error = errno;
    const bool closed = std::fclose(stream_) == 0;
    const int close_error = error_of(kept_, errno);
    stream_ = nullptr;
    if (!written || !closed || !mode_set) {
        discard();
        return system_failure("cannot write " + path_, !written  ? write_error
                                                     : !closed ? close_error
                                                               : mode_error);
    }
    if (std::rename(temporary_path_.c_str(), target_.c_str()) != 0) {
        const int error_number = errno;
        discard();
        return system_failure("cannot write " + path_, error_number);
    }
    forget_temporary(watch_slot_);
    watch_slot_ = -1;
    temporary_path_.clear();
    return std::nullopt;
}

MaybeFailure OutputFile::copy_spool()
{
    if (std::fflush(stream_) != 0 || std::ferror(stream_) != 0) {
        return system_failure("cannot write the spool file for " + shown_name(), error_of(kept_, errno));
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
            return system_failure("cannot write " + path_, error_number);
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
        return system_failure("cannot read the spool file for " + shown_name(), errno != 0 ? errno : EIO);
    }
    if (target != stdout && std::fclose(target) != 0 && copied) {
        copied = false;
        error_number = errno;
    }
    if (copied) {
        return std::nullopt;
    }
    return system_failure(target_ == "-" ? std::string("write error") : "cannot write " + path_, error_number);
}

MaybeFailure check_output(const std::string &path)
{
    OutputFile output(path);
    return output.open();  // and discarded as the object goes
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
    kept_.reset();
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

MaybeFailure write_whole(const std::string &path, const std::string &text)
{
    OutputFile out(path);
    auto failed = out.open();
    if (!failed) {
        std::fwrite(text.data(), 1, text.size(), out.stream());
        failed = out.commit();
    }
    return failed;
}

}  // namespace pellmar::system
