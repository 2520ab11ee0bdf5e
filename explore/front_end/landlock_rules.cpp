// SPDX-License-Identifier: MIT
#include "explore/front_end/landlock_rules.h"

#include <fcntl.h>
#include <linux/landlock.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>

namespace pellmar::explore {

namespace {

// The rights of later ABIs, which Debian 12's header predates.
constexpr uint64_t fs_first_abi = (uint64_t{1} << 13) - 1;  // execute .. make_sym
constexpr uint64_t fs_refer = uint64_t{1} << 13;            // ABI 2
constexpr uint64_t fs_truncate = uint64_t{1} << 14;         // ABI 3
constexpr uint64_t fs_ioctl_dev = uint64_t{1} << 15;        // ABI 5
constexpr uint64_t net_bind_tcp = 1;                        // ABI 4
constexpr uint64_t net_connect_tcp = 2;
constexpr uint64_t scope_abstract_socket = 1;  // ABI 6
constexpr uint64_t scope_signal = 2;
constexpr uint64_t fs_execute = 1;
constexpr uint64_t fs_write_file = 2;
constexpr uint64_t fs_read_file = 4;
constexpr uint64_t fs_read_dir = 8;
// What a rule on a file (not a directory) may grant.
constexpr uint64_t fs_file_rights = fs_execute | fs_write_file | fs_read_file | fs_truncate | fs_ioctl_dev;

// landlock_ruleset_attr as ABI 6 has it: the kernel takes the larger
// struct from an older caller, and a newer kernel this one with its later
// fields zero.
struct RulesetAttr {
    uint64_t handled_access_fs = 0;
    uint64_t handled_access_net = 0;
    uint64_t scoped = 0;
};

struct PathBeneath {
    uint64_t allowed_access;
    int32_t parent_fd;
} __attribute__((packed));

uint64_t handled_files(int abi)
{
    uint64_t rights = fs_first_abi;
    rights |= abi >= 2 ? fs_refer : 0;
    rights |= abi >= 3 ? fs_truncate : 0;
    rights |= abi >= 5 ? fs_ioctl_dev : 0;
    return rights;
}

// Grants `rights` beneath `path` (on the file itself when it is no
// directory); a path that is not there is no error: a system without
// /lib64 needs no rule for it.
int allow(int ruleset, const char *path, uint64_t rights)
{
    const int fd = open(path, O_PATH | O_CLOEXEC);
    if (fd < 0) {
        return 0;
    }
    struct stat status {};
    int error = fstat(fd, &status) == 0 ? 0 : errno;
    PathBeneath rule{S_ISDIR(status.st_mode) ? rights : rights & fs_file_rights, fd};
    if (error == 0 && syscall(SYS_landlock_add_rule, ruleset, LANDLOCK_RULE_PATH_BENEATH, &rule, 0) != 0) {
        error = errno;
    }
    close(fd);
    return error;
}

// Each directory of LD_LIBRARY_PATH, read and mapped by the loader.
int allow_library_path(int ruleset, uint64_t rights)
{
    const char *list = std::getenv("LD_LIBRARY_PATH");  // NOLINT(concurrency-mt-unsafe): the child of a fork
    if (list == nullptr) {
        return 0;
    }
    char directory[4096];
    for (const char *at = list; *at != '\0';) {
        std::size_t length = 0;
        while (at[length] != '\0' && at[length] != ':') {
            ++length;
        }
        if (length > 0 && length < sizeof directory) {
            for (std::size_t index = 0; index < length; ++index) {
                directory[index] = at[index];
            }
            directory[length] = '\0';
            if (const int error = allow(ruleset, directory, rights)) {
                return error;
            }
        }
        at += at[length] == ':' ? length + 1 : length;
    }
    return 0;
}

int add_rules(int ruleset, uint64_t handled, const std::string &private_directory)
{
    const uint64_t read_and_run = fs_execute | fs_read_file | fs_read_dir;
    for (const char *system_path : {"/usr", "/lib", "/lib64", "/lib32", "/libx32", "/etc/ld.so.cache"}) {
        if (const int error = allow(ruleset, system_path, read_and_run)) {
            return error;
        }
    }
    if (const int error =
            allow(ruleset, "/dev/null", (fs_read_file | fs_write_file | fs_truncate) & handled)) {
        return error;
    }
    if (const int error = allow_library_path(ruleset, read_and_run)) {
        return error;
    }
    return allow(ruleset, private_directory.c_str(), handled);
}

}  // namespace

int landlock_abi()
{
    const long abi = syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
    return abi < 0 ? 0 : static_cast<int>(abi);
}

int restrict_files(int abi, const std::string &private_directory, const std::vector<std::string> &readable)
{
    RulesetAttr attributes;
    attributes.handled_access_fs = handled_files(abi);
    attributes.handled_access_net = abi >= 4 ? net_bind_tcp | net_connect_tcp : 0;
    attributes.scoped = abi >= 6 ? scope_abstract_socket | scope_signal : 0;
    const int ruleset =
        static_cast<int>(syscall(SYS_landlock_create_ruleset, &attributes, sizeof attributes, 0));
    if (ruleset < 0) {
        return errno;
    }
    int error = add_rules(ruleset, attributes.handled_access_fs, private_directory);
    for (auto file = readable.begin(); error == 0 && file != readable.end(); ++file) {
        error = allow(ruleset, file->c_str(), fs_read_file);
    }
    if (error == 0 && prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
        error = errno;
    }
    if (error == 0 && syscall(SYS_landlock_restrict_self, ruleset, 0) != 0) {
        error = errno;
    }
    close(ruleset);
    return error;
}

}  // namespace pellmar::explore
