// SPDX-License-Identifier: MIT
// The system calls that the sandbox refuses to the monitor's code, by
// number and name: one table for the front end, which builds the filter
// from it (explore/front_end/seccomp_filter.cpp), and for the explorer,
// which names the calls that the engine's handler of the filter's SIGSYS
// kept (explore/engine/refused_calls.h). Some are refused only with certain
// arguments (the filter says which); clone3 is not here: it is answered
// "not implemented", so that the C library takes clone, whose flags a
// filter can read.
#ifndef PELLMAR_EXPLORE_REFUSED_CALLS_TABLE_H
#define PELLMAR_EXPLORE_REFUSED_CALLS_TABLE_H

#include <sys/syscall.h>

#include <array>

namespace pellmar::explore {

struct RefusedCall {
    long number;
    const char *name;
    // False for a call that Landlock refuses by its path: the filter lets it
    // through, and the explorer's wrappers name it.
    bool filtered = true;
};

// A new process or program, a socket, a signal past the sandbox's own
// processes, a way out of the process group, or a way around the filter
// (another process's memory, the kernel's asynchronous rings); and a file
// outside the sandbox's.
inline constexpr std::array refused_calls{
    RefusedCall{SYS_socket, "socket"},
    RefusedCall{SYS_socketpair, "socketpair"},
    RefusedCall{SYS_fork, "fork"},
    RefusedCall{SYS_vfork, "vfork"},
    RefusedCall{SYS_clone, "clone"},
    RefusedCall{SYS_execve, "execve"},
    RefusedCall{SYS_execveat, "execveat"},
    RefusedCall{SYS_kill, "kill"},
    RefusedCall{SYS_tkill, "tkill"},
    RefusedCall{SYS_tgkill, "tgkill"},
    RefusedCall{SYS_rt_sigqueueinfo, "sigqueue"},
    RefusedCall{SYS_rt_tgsigqueueinfo, "rt_tgsigqueueinfo"},
    // A pidfd only watches a process (the explorer waits on its searches'
    // so); what could act through one, a signal or another's descriptors,
    // is refused.
    RefusedCall{SYS_pidfd_send_signal, "pidfd_send_signal"},
    RefusedCall{SYS_pidfd_getfd, "pidfd_getfd"},
    RefusedCall{SYS_setsid, "setsid"},
    RefusedCall{SYS_setpgid, "setpgid"},
    RefusedCall{SYS_ptrace, "ptrace"},
    RefusedCall{SYS_process_vm_readv, "process_vm_readv"},
    RefusedCall{SYS_process_vm_writev, "process_vm_writev"},
    RefusedCall{SYS_io_uring_setup, "io_uring_setup"},
    RefusedCall{SYS_unshare, "unshare"},
    RefusedCall{SYS_setns, "setns"},
    RefusedCall{SYS_userfaultfd, "userfaultfd"},
    RefusedCall{SYS_bpf, "bpf"},
    RefusedCall{SYS_perf_event_open, "perf_event_open"},
    RefusedCall{SYS_openat, "open", false},
};

// The name of a refused call's number, nullptr for another.
constexpr const char *refused_call_name(long number)
{
    for (const RefusedCall &call : refused_calls) {
        if (call.number == number) {
            return call.name;
        }
    }
    return nullptr;
}

// The environment variable by which pellmar-explore tells the explorer
// program that it runs in the sandbox: the monitor's own fork and the like
// are then refused outside a schedule too, and the refused calls end the
// verdict.
inline constexpr const char sandbox_variable[] = "PELLMAR_EXPLORE_SANDBOX";

// Where the explorer program writes --trace, --plot and --replay in the
// sandbox (a directory of the front end's, under the names trace, plot and
// replay), for the front end to put them in place.
inline constexpr const char outputs_variable[] = "PELLMAR_EXPLORE_OUTPUTS";

}  // namespace pellmar::explore

#endif
