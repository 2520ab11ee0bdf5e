// SPDX-License-Identifier: MIT
#include "tool/trace_input.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace pellmar::tool {

// Only the exact word "-" means standard input, so a file of that name is reached as "./-".
// O_CLOEXEC keeps an opened file out of programs started later.
MaybeError open_input(const std::string &path, FileDescriptor &fd)
{
    if (path == "-") {
        fd = FileDescriptor::borrowed(STDIN_FILENO);
        return std::nullopt;
    }
    fd = FileDescriptor::owned(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) {
        return system_error("cannot open " + path, errno);
    }
    return std::nullopt;
}

}  // namespace pellmar::tool
