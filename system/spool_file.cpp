// SPDX-License-Identifier: MIT
#include "system/spool_file.h"

#include "system/standard_descriptors.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace pellmar::system {

// Finds the directory for temporary files and opens spools in it, as a bare descriptor or as a
// stdio stream. The stream form is built on the descriptor form, which takes its file from
// `open_unnamed`. Failures come back with the caller's `what` and errno, and the output argument
// owns the spool on success.
std::string temporary_directory()
{
    const char *tmpdir = std::getenv("TMPDIR");  // NOLINT(concurrency-mt-unsafe): read before any thread
    return tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp";
}

namespace {

// O_TMPFILE where the file system has it; else a named file, unlinked at
// once.
int open_unnamed(const std::string &directory)
{
    const int fd = open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    // EISDIR comes from a kernel that does not know O_TMPFILE and sees only a directory opened for
    // writing. Any other error, such as EACCES, goes back with errno as it is, without trying a
    // named file.
    if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) {
        return fd;
    }
    std::string pattern = directory + "/pellmar-trace-spool.XXXXXX";
    // Fills in the X's within `pattern`, so the unlink below gets the real name.
    const int named = mkostemp(pattern.data(), O_CLOEXEC);
    if (named >= 0) {
        unlink(pattern.c_str());
    }
    return named;
}

}  // namespace

std::string cannot_make_spool_for(const std::string &purpose)
{
    return "cannot make a spool file in " + temporary_directory() + " for " + purpose;
}

MaybeFailure open_spool_descriptor(const std::string &what, FileDescriptor &spool)
{
    spool = above_standard(FileDescriptor::owned(open_unnamed(temporary_directory())));
    if (!spool.valid()) {
        return system_failure(what, errno);
    }
    return std::nullopt;
}

MaybeFailure open_spool_file(const std::string &what, SpoolFile &spool)
{
    FileDescriptor fd;
    if (auto failed = open_spool_descriptor(what, fd)) {
        return failed;
    }
    // "w+" truncates nothing in fdopen. Until it succeeds `fd` still owns the descriptor and
    // closes it on return; afterwards fclose does, so both must never own it at once.
    std::FILE *file = fdopen(fd.get(), "w+");
    if (file == nullptr) {
        return system_failure(what, errno);
    }
    (void)fd.release();  // the stream's now
    spool.reset(file);
    return std::nullopt;
}

}  // namespace pellmar::system
