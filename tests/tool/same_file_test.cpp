// SPDX-License-Identifier: MIT
// The same-file check on places that differ only in their device: two file
// systems number their files each from its own start, so that a file on one
// can have the inode number of a file on another.
#include "tool/same_file.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <utility>

namespace {

using namespace pellmar::tool;

// Two directories on different file systems with the same inode number
// (the roots of /dev and /dev/shm on most Linux machines), or none.
struct TwinDirectories {
    std::string first;
    std::string second;
};

std::optional<TwinDirectories> twin_directories()
{
    for (const auto &[a, b] :
         {std::pair{"/dev", "/dev/shm"}, std::pair{"/dev", "/run"}, std::pair{"/proc", "/sys"}}) {
        struct stat first {};
        struct stat second {};
        if (stat(a, &first) == 0 && stat(b, &second) == 0 && first.st_ino == second.st_ino &&
            first.st_dev != second.st_dev) {
            return TwinDirectories{a, b};
        }
    }
    return std::nullopt;
}

Invocation run_with(const std::string &trace, const std::string &picture)
{
    Invocation invocation;
    invocation.verb = Verb::run;
    invocation.output_path = trace;
    invocation.plot_path = picture;
    return invocation;
}

TEST(PellmarTraceSameFile, NewFilesInDirectoriesOfOneInodeOnTwoDevicesAreTwoFiles)
{
    const auto twins = twin_directories();
    if (!twins) {
        GTEST_SKIP() << "no two directories here share an inode number across file systems";
    }
    // A name that neither directory holds: both are files not yet there.
    const std::string name = "pellmar-same-file-" + std::to_string(getpid());
    EXPECT_EQ(same_file_conflict(run_with(twins->first + "/" + name, twins->second + "/" + name)),
              std::nullopt)
        << twins->first << " and " << twins->second;
    // The same directory reached twice is one place still.
    EXPECT_NE(same_file_conflict(run_with(twins->first + "/" + name, twins->first + "/./" + name)),
              std::nullopt);
}

TEST(PellmarTraceSameFile, ExistingFilesOfOneInodeOnTwoDevicesAreTwoFiles)
{
    const auto twins = twin_directories();
    if (!twins) {
        GTEST_SKIP() << "no two directories here share an inode number across file systems";
    }
    // The directories themselves: existing, one inode number, two devices.
    EXPECT_EQ(same_file_conflict(run_with(twins->first, twins->second)), std::nullopt);
    EXPECT_NE(same_file_conflict(run_with(twins->first, twins->first + "/.")), std::nullopt);
}

}  // namespace
