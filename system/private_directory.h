// SPDX-License-Identifier: MIT
// A private directory under $TMPDIR (else /tmp), removed with everything in
// it on every ending of the process that made it: by remove() or the
// object's end on the normal paths and after a signal the process has
// taken (system/held_signals.h), and, when the process is killed outright
// (SIGKILL), by a sweeper: a small process of its own, in a session of its
// own, that waits for the end of a socket only its maker holds and then
// removes the directory, unless it was told it is gone already.
#ifndef PELLMAR_SYSTEM_PRIVATE_DIRECTORY_H
#define PELLMAR_SYSTEM_PRIVATE_DIRECTORY_H

#include "system/failure.h"
#include "system/file_descriptor.h"

#include <string>

namespace pellmar::system {

class PrivateDirectory {
public:
    PrivateDirectory() = default;
    PrivateDirectory(const PrivateDirectory &) = delete;
    PrivateDirectory &operator=(const PrivateDirectory &) = delete;
    ~PrivateDirectory() { remove(); }

    // Makes $TMPDIR/PREFIX-XXXXXX, mode 0700, and its sweeper. Call with
    // the ending signals held (system/held_signals.h), so that none comes
    // between the making and the watching.
    MaybeFailure make(const std::string &prefix);

    const std::string &path() const { return path_; }

    // Removes the directory and all in it now, and lets the sweeper go.
    void remove();

private:
    std::string path_;
    FileDescriptor sweeper_;  // the maker's end of the line to the sweeper
};

}  // namespace pellmar::system

#endif
