// SPDX-License-Identifier: MIT
#include "tool/same_file.h"

#include "tool/link_path.h"

#include <sys/stat.h>
#include <unistd.h>

#include <utility>
#include <vector>

namespace pellmar::tool {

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

bool same_place(const std::optional<Place> &a, const std::optional<Place> &b)
{
    return a && b && *a == *b && !a->character_device;
}

std::string shown(const std::string &path, const char *standard_name)
{
    return path == "-" ? std::string("- (") + standard_name + ")" : path;
}

struct Output {
    const char *option;
    const std::string *path;
};

MaybeError conflict_between(const Output &a, const Output &b)
{
    if (*a.path == "-" && *b.path == "-") {
        return ToolError{std::string(a.option) + " - and " + b.option +
                         " - both write to standard output; give one of them a file name"};
    }
    if (!same_place(place_of(*a.path, STDOUT_FILENO), place_of(*b.path, STDOUT_FILENO))) {
        return std::nullopt;
    }
    return ToolError{std::string(a.option) + " " + shown(*a.path, "standard output") + " and " + b.option +
                     " " + shown(*b.path, "standard output") + " are the same file; choose another name"};
}

MaybeError conflict_with_input(const Invocation &invocation)
{
    if (!same_place(place_of(invocation.output_path, STDOUT_FILENO),
                    place_of(invocation.input_path, STDIN_FILENO))) {
        return std::nullopt;
    }
    return ToolError{"the output " + shown(invocation.output_path, "standard output") + " is the input " +
                     shown(invocation.input_path, "standard input") + "; choose another name"};
}

MaybeError conflict_among_outputs(const Invocation &invocation)
{
    std::vector<Output> outputs;
    for (const Output output :
         {Output{"-o", &invocation.output_path}, Output{"--plot", &invocation.plot_path},
          Output{"--export", &invocation.export_path}}) {
        if (!output.path->empty()) {
            outputs.push_back(output);
        }
    }
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        for (std::size_t j = i + 1; j < outputs.size(); ++j) {
            if (auto conflict = conflict_between(outputs[i], outputs[j])) {
                return conflict;
            }
        }
    }
    return std::nullopt;
}

}  // namespace

MaybeError same_file_conflict(const Invocation &invocation)
{
    switch (invocation.verb) {
        case Verb::plot:
        case Verb::replay:
        case Verb::export_trace:
            return conflict_with_input(invocation);
        case Verb::run:
            return conflict_among_outputs(invocation);
        case Verb::check:
        case Verb::stats:
        case Verb::ideal:  // one output, no input
        case Verb::sweep:  // its traces go in a directory, its chart beside
            return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace pellmar::tool
