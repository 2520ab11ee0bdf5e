// SPDX-License-Identifier: MIT
#include "tool/spool_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace pellmar::tool {

// Opens temporary files that have no name left in the directory, and words the failure when that
// cannot be done. An empty TMPDIR counts as unset.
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
    // Only errors that can mean O_TMPFILE is not supported lead to the named file; another, such
    // as EACCES, goes back with errno intact for open_spool_file.
    if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) {
        return fd;
    }
    std::string pattern = directory + "/pellmar-trace-spool.XXXXXX";
    // mkostemp writes the name it chose over the X's, so pattern is then the path to unlink.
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

MaybeError open_spool_file(const std::string &what, SpoolFile &spool)
{
    const int fd = open_unnamed(temporary_directory());
    if (fd < 0) {
        return system_error(what, errno);
    }
    std::FILE *file = fdopen(fd, "w+");
    if (file == nullptr) {
        // close() may change errno, so the reason fdopen failed is saved first.
        const int error = errno;
        close(fd);
        return system_error(what, error);
    }
    // From here the stream owns fd, and closing the spool closes both.
    spool.reset(file);
    return std::nullopt;
}

}  // namespace pellmar::tool
