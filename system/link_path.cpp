// SPDX-License-Identifier: MIT
#include "system/link_path.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>

namespace pellmar::system {

namespace {

// What the link `path` points to, as a path from here, into `target`; what
// failed, as `what` and why, when it is no link or cannot be read.
MaybeFailure read_link(const std::string &path, const std::string &what, std::string &target)
{
    std::array<char, 4096> text{};
    const ssize_t length = readlink(path.c_str(), text.data(), text.size());
    if (length < 0) {
        return system_failure(what, errno);
    }
    if (length == 0 || static_cast<std::size_t>(length) == text.size()) {
        return system_failure(what, ENAMETOOLONG);
    }
    target.assign(text.data(), static_cast<std::size_t>(length));
    if (target[0] != '/') {
        target = directory_of(path) + "/" + target;
    }
    return std::nullopt;
}

}  // namespace

std::string directory_of(const std::string &path)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::optional<std::string> link_target(const std::string &path)
{
    std::string target;
    if (read_link(path, path, target)) {
        return std::nullopt;
    }
    return target;
}

MaybeFailure resolve_links(const std::string &path, const std::string &what, std::string &resolved)
{
    constexpr int links_followed = 40;  // as many as the kernel follows
    std::string at = path;
    for (int left = links_followed;; --left) {
        struct stat status {};
        if (lstat(at.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) {
            resolved = std::move(at);  // what is there (or why nothing can be) is for the caller to find
            return std::nullopt;
        }
        if (left == 0) {
            return system_failure(what, ELOOP);
        }
        std::string target;
        if (auto failed = read_link(at, what, target)) {
            return failed;
        }
        at = std::move(target);
    }
}

}  // namespace pellmar::system
