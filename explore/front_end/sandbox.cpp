// SPDX-License-Identifier: MIT
#include "explore/front_end/sandbox.h"

#include "explore/front_end/landlock_rules.h"
#include "explore/front_end/seccomp_filter.h"

#include "system/failure.h"
#include "system/standard_descriptors.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

namespace pellmar::explore {

namespace {

constexpr rlim_t gib = rlim_t{1} << 30;
// The heap and private mappings of one process: far above a correct
// monitor's, and the default range's searches, which keep their states in
// shared mappings; 2 GiB was too few for a worker whose stack overflows, whose
// schedule is then recorded and named.
constexpr rlim_t most_data = 4 * gib;
// Those shared mappings are reserved whole (some 7 GiB): the address space
// bounds what they and everything else can come to.
constexpr rlim_t most_address_space = 16 * gib;
// Processor time of one process: a search's longest process of the
// default range takes seconds.
constexpr rlim_t most_seconds = 600;
constexpr rlim_t most_file = gib;

// Lowers a limit to `most`, never raising what is already lower.
int lower_limit(int resource, rlim_t most, rlim_t hard_extra = 0)
{
    rlimit limit{};
    if (getrlimit(resource, &limit) != 0) {
        return errno;
    }
    limit.rlim_max = std::min(limit.rlim_max, most + hard_extra);
    limit.rlim_cur = std::min({limit.rlim_cur, most, limit.rlim_max});
    return setrlimit(resource, &limit) == 0 ? 0 : errno;
}

int lower_limits()
{
    int error = lower_limit(RLIMIT_DATA, most_data);
    // SIGXCPU at the soft limit ends the process; the hard one, with
    // SIGKILL, for one that catches it.
    error = error != 0 ? error : lower_limit(RLIMIT_CPU, most_seconds, 30);
    error = error != 0 ? error : lower_limit(RLIMIT_AS, most_address_space);
    error = error != 0 ? error : lower_limit(RLIMIT_FSIZE, most_file);
    return error != 0 ? error : lower_limit(RLIMIT_CORE, 0);
}

std::string in_gib(rlim_t bytes)
{
    return std::to_string(bytes / gib) + " GiB";
}

}  // namespace

Sandbox sandbox_of_machine(bool on, const std::string &private_directory)
{
    Sandbox sandbox;
    sandbox.on = on;
    if (on) {
        sandbox.landlock_abi = landlock_abi();
        sandbox.seccomp = seccomp_available();
        sandbox.private_directory = private_directory;
    }
    return sandbox;
}

std::string missing_protections(const Sandbox &sandbox)
{
    std::string missing;
    if (sandbox.landlock_abi == 0) {
        missing = "landlock (not in this kernel, or not enabled at boot: files and TCP are not confined)";
    } else if (sandbox.landlock_abi < 6) {
        missing = "landlock's signal scope (ABI 6; this kernel has " + std::to_string(sandbox.landlock_abi) +
                  ": a signal to another process of the user's is not refused)";
    }
    if (!sandbox.seccomp) {
        missing += (missing.empty() ? "" : ", ");
        missing += "seccomp (not in this kernel: sockets, new processes and signals are not refused)";
    }
    return missing;
}

std::string sandbox_line(const Sandbox &sandbox)
{
    if (!sandbox.on) {
        return "sandbox: off (--no-sandbox)";
    }
    std::string line = "sandbox: ";
    if (sandbox.landlock_abi > 0) {
        line += "landlock (ABI " + std::to_string(sandbox.landlock_abi) + "), ";
    }
    line += sandbox.seccomp ? "seccomp, " : "";
    line += "memory " + in_gib(most_data) + ", cpu " + std::to_string(most_seconds) + " s";
    if (const std::string missing = missing_protections(sandbox); !missing.empty()) {
        line += "; missing: " + missing;
    }
    return line;
}

int confine(const Sandbox &sandbox, pid_t front_end, int program_fd)
{
    if (!sandbox.on) {
        return 0;
    }
    int error = 0;
    if (sandbox.landlock_abi > 0) {
        error = restrict_files(sandbox.landlock_abi, sandbox.private_directory, sandbox.monitor_files);
    }
    if (error == 0 && sandbox.seccomp) {
        error = filter_calls(front_end, program_fd);
    }
    // Last: building the filter allocates, which the limits could refuse.
    return error != 0 ? error : lower_limits();
}

pellmar::system::ChildEnd run_sandboxed(const std::string &program, const Sandbox &sandbox)
{
    if (!sandbox.on) {
        return pellmar::system::run_child({program});
    }
    const pellmar::system::FileDescriptor file = pellmar::system::above_standard(
        pellmar::system::FileDescriptor::owned(open(program.c_str(), O_RDONLY | O_CLOEXEC)));
    if (!file.valid()) {
        pellmar::system::ChildEnd end;
        end.why = pellmar::system::system_failure("cannot run " + program, errno).message;
        return end;
    }
    const pid_t front_end = getpid();
    return pellmar::system::run_confined(program, file.get(), [&sandbox, front_end, fd = file.get()] {
        return confine(sandbox, front_end, fd);
    });
}

}  // namespace pellmar::explore
