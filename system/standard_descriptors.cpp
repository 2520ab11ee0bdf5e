// SPDX-License-Identifier: MIT
#include "system/standard_descriptors.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace pellmar::system {

void open_standard_descriptors()
{
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) {
            continue;
        }
        // The lowest free descriptor is `fd` itself: those below are open.
        const int opened = open("/dev/null", (fd == STDIN_FILENO ? O_WRONLY : O_RDONLY) | O_NOCTTY);
        if (opened != fd) {
            _exit(2);  // nowhere to say it: standard error may be the one closed
        }
    }
}

FileDescriptor above_standard(FileDescriptor fd)
{
    if (!fd.valid() || fd.get() > STDERR_FILENO) {
        return fd;
    }
    return FileDescriptor::owned(fcntl(fd.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1));
}

}  // namespace pellmar::system
