// SPDX-License-Identifier: MIT
#include "tool/trace_input.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace pellmar_trace {

MaybeFailure open_input(const std::string &path, FileDescriptor &fd)
{
    if (path == "-") {
        // Someone who typed a verb without a FILE at a terminal would
        // otherwise see nothing happen.
        if (isatty(STDIN_FILENO) == 1) {
            complain("reading a trace from standard input (end it with Ctrl-D; or give a FILE)");
        }
        fd = FileDescriptor::borrowed(STDIN_FILENO);
        return std::nullopt;
    }
    fd = FileDescriptor::owned(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) {
        return failure("cannot open " + path, errno);
    }
    return std::nullopt;
}

}  // namespace pellmar_trace
