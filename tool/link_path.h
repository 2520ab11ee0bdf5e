// SPDX-License-Identifier: MIT
// Following symbolic links by hand, to the name they end at, which may not
// exist yet: where an output that a link names would be created.
#ifndef PELLMAR_TOOL_LINK_PATH_H
#define PELLMAR_TOOL_LINK_PATH_H

#include <optional>
#include <string>

namespace pellmar_trace {

// The directory part of `path`: "." for a bare name, "/" for "/x".
std::string directory_of(const std::string &path);

// What the symbolic link `path` points to, as a path from here; nothing
// when it is no link or cannot be read.
std::optional<std::string> link_target(const std::string &path);

// `path` with every symbolic link at its end followed (at most 40, as the
// kernel does): a name that is no link, existing or not. Nothing, with
// errno set, on a loop or an unreadable link.
std::optional<std::string> resolve_links(const std::string &path);

}  // namespace pellmar_trace

#endif
