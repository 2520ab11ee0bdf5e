// SPDX-License-Identifier: MIT
// The sandbox's system call filter, by seccomp through libseccomp: the
// calls of explore/common/refused_calls.h trapped (SIGSYS, which the
// explorer turns into EPERM and names), with the exceptions that the
// explorer itself needs: clone with exactly the flags of the C library's
// fork (the searches' and the schedules' processes); a signal to a process
// of the explorer's own (a search stopped); and one execveat, from
// `program_fd`, which runs the explorer. clone3 answers "not implemented",
// so that the C library takes clone, whose flags a filter can read.
#ifndef PELLMAR_EXPLORE_SECCOMP_FILTER_H
#define PELLMAR_EXPLORE_SECCOMP_FILTER_H

#include <sys/types.h>

namespace pellmar::explore {

// Whether the kernel filters system calls (and libseccomp can say so).
bool seccomp_available();

// Loads the filter into the calling process, for it and all it starts
// after; `front_end` is the process that no signal may reach. For the
// child between fork and exec: returns 0 or the errno of what failed.
int filter_calls(pid_t front_end, int program_fd);

}  // namespace pellmar::explore

#endif
