// SPDX-License-Identifier: MIT
// Following symbolic links by hand, to the name they end at, which may not
// exist yet: where an output that a link names would be created.
#ifndef PELLMAR_SYSTEM_LINK_PATH_H
#define PELLMAR_SYSTEM_LINK_PATH_H

#include "system/failure.h"

#include <optional>
#include <string>

namespace pellmar::system {

// The directory part of `path`: "." for a bare name, "/" for "/x".
std::string directory_of(const std::string &path);

// What the symbolic link `path` points to, as a path from here; nothing
// when it is no link or cannot be read.
std::optional<std::string> link_target(const std::string &path);

// `path` with every symbolic link at its end followed (at most 40, as the
// kernel does), into `resolved`: a name that is no link, existing or not.
// On a loop or an unreadable link, `what` and why.
MaybeFailure resolve_links(const std::string &path, const std::string &what, std::string &resolved);

}  // namespace pellmar::system

#endif
