// SPDX-License-Identifier: MIT
#include "system/same_file.h"

#include "system/link_path.h"

#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <utility>

namespace pellmar::system {

namespace {

// Where a path leads: an existing file's device and inode, or, for one not
// yet there, its directory's and the name it would get there.
struct Place {
    dev_t device = 0;
    ino_t inode = 0;
    std::string name;  // empty for an existing file
    bool character_device = false;

    bool operator==(const Place &other) const
    {
        return device == other.device && inode == other.inode && name == other.name;
    }
};

Place place_of_status(const struct stat &status, std::string name = {})
{
    return Place{status.st_dev, status.st_ino, std::move(name), S_ISCHR(status.st_mode)};
}

std::optional<Place> place_of_descriptor(int fd)
{
    struct stat status {};
    if (fstat(fd, &status) != 0) {
        return std::nullopt;
    }
    return place_of_status(status);
}

// A path to a file not yet there, or a dangling symbolic link, whose target
// an output would create; nothing when the path cannot be written anyway,
// which opening the output will report.
std::optional<Place> place_of_new_file(const std::string &path, int links_left)
{
    struct stat status {};
    if (lstat(path.c_str(), &status) == 0) {
        if (!S_ISLNK(status.st_mode) || links_left == 0) {
            return std::nullopt;
        }
        const auto target = link_target(path);
        return target ? place_of_new_file(*target, links_left - 1) : std::nullopt;
    }
    const std::size_t slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty() || stat(directory_of(path).c_str(), &status) != 0) {
        return std::nullopt;
    }
    return place_of_status(status, name);
}

std::optional<Place> place_of(const std::string &path, int standard_fd)
{
    if (path == "-") {
        return place_of_descriptor(standard_fd);
    }
    struct stat status {};
    if (stat(path.c_str(), &status) == 0) {
        return place_of_status(status);
    }
    constexpr int links_followed = 40;  // as many as the kernel follows
    return place_of_new_file(path, links_followed);
}

}  // namespace

bool same_file(const std::string &a, int a_standard_fd, const std::string &b, int b_standard_fd)
{
    const std::optional<Place> first = place_of(a, a_standard_fd);
    const std::optional<Place> second = place_of(b, b_standard_fd);
    return first && second && *first == *second && !first->character_device;
}

}  // namespace pellmar::system
