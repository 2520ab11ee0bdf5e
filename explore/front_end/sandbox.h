// SPDX-License-Identifier: MIT
// The sandbox in which the explorer program, and so the monitor's code,
// runs: put on in pellmar-explore's child between fork and exec, so that it
// holds from the monitor's first constructor on, and inherited by every
// process the explorer forks. Its protections, each where the machine has
// it:
//   - Landlock (landlock_rules.h): no file outside the private directory
//     but what the program needs to load, read only; no TCP, and (ABI 6)
//     no signal past the explorer's own processes;
//   - seccomp (seccomp_filter.h): no socket, new process or program, no
//     signal to pellmar-explore or another group, no way out of the
//     explorer's process group, which pellmar-explore kills once the
//     explorer has ended;
//   - limits: data (heap and private mappings) 4 GiB, address space
//     16 GiB, processor time 600 s, a file 1 GiB, no core file; each per
//     process.
// The explorer's own outputs (--trace, --plot, --replay) are written in the
// private directory and put in place by pellmar-explore itself.
#ifndef PELLMAR_EXPLORE_SANDBOX_H
#define PELLMAR_EXPLORE_SANDBOX_H

#include "system/tool_run.h"

#include <sys/types.h>

#include <string>
#include <vector>

namespace pellmar::explore {

struct Sandbox {
    bool on = false;       // false: --no-sandbox
    int landlock_abi = 0;  // 0: none
    bool seccomp = false;
    std::string private_directory;
    // The monitor's own files, which the explorer reads to name the lines of
    // a schedule's steps and show them: read-only, beside the rest.
    std::vector<std::string> monitor_files;
};

// What this machine gives, or nothing with `on` false.
Sandbox sandbox_of_machine(bool on, const std::string &private_directory);

// The protections missing ("" for none), with why: "landlock (not in this
// kernel or not enabled at boot)".
std::string missing_protections(const Sandbox &sandbox);

// The verdict's line: "sandbox: landlock (ABI 6), seccomp, memory 4 GiB,
// cpu 600 s", with what is missing and why, or "sandbox: off
// (--no-sandbox)".
std::string sandbox_line(const Sandbox &sandbox);

// Puts the sandbox on the calling process: for the child between fork and
// exec, which then runs the explorer from `program_fd` (the one exec the
// filter leaves). Returns 0 or the errno of what failed.
int confine(const Sandbox &sandbox, pid_t front_end, int program_fd);

// Runs the explorer `program` to its end in `sandbox`, in a process group of
// its own, which the sandbox keeps it and what it forks in: whatever is left
// in it is killed once the explorer has ended. With the sandbox off, as
// system::run_child({program}).
pellmar::system::ChildEnd run_sandboxed(const std::string &program, const Sandbox &sandbox);

}  // namespace pellmar::explore

#endif
