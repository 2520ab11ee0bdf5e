// SPDX-License-Identifier: MIT
#include "explore/front_end/seccomp_filter.h"

#include "explore/common/refused_calls.h"

#include <fcntl.h>
#include <sched.h>
#include <seccomp.h>
#include <sys/prctl.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <memory>

namespace pellmar::explore {

namespace {

// The flags of glibc's fork, the only clone the explorer makes.
constexpr uint64_t fork_flags = CLONE_CHILD_SETTID | CLONE_CHILD_CLEARTID | SIGCHLD;
constexpr uint64_t low_word = 0xffffffffU;
constexpr uint64_t sign_bit = 0x80000000U;

struct FilterEnd {
    void operator()(scmp_filter_ctx filter) const { seccomp_release(filter); }
};
using Filter = std::unique_ptr<void, FilterEnd>;

// A comparison of a call's argument `arg`, as libseccomp's SCMP_A0 ... SCMP_A5
// make it, without their C compound literals.
scmp_arg_cmp argument(unsigned arg, scmp_compare op, uint64_t first, uint64_t second = 0)
{
    scmp_arg_cmp compare{};
    compare.arg = arg;
    compare.op = op;
    compare.datum_a = first;
    compare.datum_b = second;
    return compare;
}

// A signal call whose first argument, a process (or group, when 0 or
// negative), is refused: anything but a process of the explorer's own is
// the front end, the explorer's group (0) or another's, or every process
// (-1). Processes other than these are Landlock's to keep apart (ABI 6).
int refuse_signal_targets(scmp_filter_ctx filter, int call, pid_t front_end)
{
    int error = seccomp_rule_add(filter, SCMP_ACT_TRAP, call, 1,
                                 argument(0, SCMP_CMP_MASKED_EQ, low_word, static_cast<uint64_t>(front_end)));
    if (error == 0) {
        error = seccomp_rule_add(filter, SCMP_ACT_TRAP, call, 1, argument(0, SCMP_CMP_MASKED_EQ, low_word, 0));
    }
    if (error == 0) {
        error =
            seccomp_rule_add(filter, SCMP_ACT_TRAP, call, 1, argument(0, SCMP_CMP_MASKED_EQ, sign_bit, sign_bit));
    }
    return error;
}

int add_rules(scmp_filter_ctx filter, pid_t front_end, int program_fd)
{
    int error = 0;
    for (const RefusedCall &call : refused_calls) {
        const int number = static_cast<int>(call.number);
        if (error != 0) {
            break;
        }
        if (!call.filtered) {
            continue;
        }
        if (call.number == SYS_clone) {
            error = seccomp_rule_add(filter, SCMP_ACT_TRAP, number, 1, argument(0, SCMP_CMP_NE, fork_flags));
        } else if (call.number == SYS_execveat) {
            error = seccomp_rule_add(filter, SCMP_ACT_TRAP, number, 1,
                                     argument(0, SCMP_CMP_NE, static_cast<uint64_t>(program_fd)));
            if (error == 0) {
                error =
                    seccomp_rule_add(filter, SCMP_ACT_TRAP, number, 1, argument(4, SCMP_CMP_NE, AT_EMPTY_PATH));
            }
        } else if (call.number == SYS_kill || call.number == SYS_tgkill) {
            error = refuse_signal_targets(filter, number, front_end);
        } else {
            error = seccomp_rule_add(filter, SCMP_ACT_TRAP, number, 0);
        }
    }
    if (error == 0) {
        error = seccomp_rule_add(filter, SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(clone3), 0);
    }
    return error;
}

}  // namespace

bool seccomp_available()
{
    return prctl(PR_GET_SECCOMP, 0, 0, 0, 0) >= 0 && seccomp_api_get() >= 1;
}

int filter_calls(pid_t front_end, int program_fd)
{
    const Filter filter(seccomp_init(SCMP_ACT_ALLOW));
    if (!filter) {
        return ENOMEM;
    }
    int error = add_rules(filter.get(), front_end, program_fd);
    if (error == 0) {
        error = seccomp_load(filter.get());
    }
    return -error;
}

}  // namespace pellmar::explore
