// SPDX-License-Identifier: MIT
#include "tool/link_path.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>

namespace pellmar_trace {

// resolve_links() steps from link to link through link_target(), which uses directory_of() to
// place a relative target beside its link; a failure leaves its reason in errno.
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
    std::array<char, 4096> target{};
    const ssize_t length = readlink(path.c_str(), target.data(), target.size());
    // readlink() gives no sign of truncation, so a completely filled buffer counts as too long; on
    // -1 its own errno stands.
    if (length <= 0 || static_cast<std::size_t>(length) == target.size()) {
        if (length >= 0) {
            errno = ENAMETOOLONG;
        }
        return std::nullopt;
    }
    std::string text(target.data(), static_cast<std::size_t>(length));
    // A relative target counts from the link's directory, not the working one: out/a pointing to
    // b.txt gives out/b.txt.
    return text[0] == '/' ? text : directory_of(path) + "/" + text;
}

std::optional<std::string> resolve_links(const std::string &path)
{
    constexpr int links_followed = 40;  // as many as the kernel follows
    std::string at = path;
    for (int left = links_followed;; --left) {
        struct stat status {};
        if (lstat(at.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) {
            return at;  // what is there (or why nothing can be) is for the caller to find
        }
        // Tested only once another link is found: 40 links may still end at a name, the 41st gives
        // ELOOP.
        if (left == 0) {
            errno = ELOOP;
            return std::nullopt;
        }
        auto target = link_target(at);
        if (!target) {
            return std::nullopt;
        }
        at = std::move(*target);
    }
}

}  // namespace pellmar_trace
