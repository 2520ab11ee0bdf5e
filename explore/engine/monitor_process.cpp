// SPDX-License-Identifier: MIT
#include "explore/engine/monitor_process.h"

#include "explore/engine/step_watch.h"

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

// The monitor's constructors and destructors where pellmar-explore moved
// them (explore/common/monitor_sections.h); weak, as a monitor may have
// none, and a program without the front end's build has none.
// NOLINTBEGIN(bugprone-reserved-identifier,cppcoreguidelines-avoid-c-arrays)
extern "C" {
using MonitorInit = void (*)(int, char **, char **);
using MonitorFini = void (*)();
extern MonitorInit __start_pellmar_monitor_init_array[] __attribute__((weak));
extern MonitorInit __stop_pellmar_monitor_init_array[] __attribute__((weak));
extern MonitorFini __start_pellmar_monitor_fini_array[] __attribute__((weak));
extern MonitorFini __stop_pellmar_monitor_fini_array[] __attribute__((weak));
extern MonitorFini __start_pellmar_monitor_ctors[] __attribute__((weak));
extern MonitorFini __stop_pellmar_monitor_ctors[] __attribute__((weak));
extern MonitorFini __start_pellmar_monitor_dtors[] __attribute__((weak));
extern MonitorFini __stop_pellmar_monitor_dtors[] __attribute__((weak));
}
// NOLINTEND(bugprone-reserved-identifier,cppcoreguidelines-avoid-c-arrays)

namespace pellmar::explore::engine {

namespace {

// NOLINTBEGIN(cppcoreguidelines-avoid-non-const-global-variables): set once, before any fork
int kept_argc = 0;
char **kept_argv = nullptr;
int kept_fd = -1;
bool monitor_runs_here = false;
int engine_error = STDERR_FILENO;
// NOLINTEND(cppcoreguidelines-avoid-non-const-global-variables)

#if defined(__x86_64__)
constexpr uint32_t own_arch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr uint32_t own_arch = AUDIT_ARCH_AARCH64;
#else
constexpr uint32_t own_arch = 0;  // no filter: its numbers are not known here
#endif

constexpr uint64_t landlock_scope_signal = 2;  // ABI 6
constexpr unsigned landlock_version = 1;       // LANDLOCK_CREATE_RULESET_VERSION

// A Landlock domain of the process's own, in which only signals stay:
// none reaches a process outside it (the search's, the first's, the
// front end), the tree's processes forked after share it.
void scope_signals()
{
    struct {
        uint64_t handled_access_fs = 0;
        uint64_t handled_access_net = 0;
        uint64_t scoped = landlock_scope_signal;
    } attributes;
    if (syscall(SYS_landlock_create_ruleset, nullptr, 0, landlock_version) < 6) {
        return;
    }
    const auto ruleset =
        static_cast<int>(syscall(SYS_landlock_create_ruleset, &attributes, sizeof attributes, 0));
    if (ruleset >= 0) {
        syscall(SYS_landlock_restrict_self, ruleset, 0);
        close(ruleset);
    }
}

// The system call filter, as a program of classic BPF: its jumps are
// patched to the two ends once they are known.
class FilterProgram {
public:
    enum End : uint8_t { allow, deny, next };

    void load(uint32_t offset) { code_.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offset)); }
    void jump_if(uint32_t value, End when_equal, End otherwise)
    {
        jumps_.push_back({code_.size(), when_equal, otherwise});
        code_.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, value, 0, 0));
    }
    std::vector<sock_filter> finished()
    {
        const std::size_t allow_at = code_.size();
        code_.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
        code_.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA)));
        for (const auto &[at, equal, otherwise] : jumps_) {
            auto offset = [&](End end) {
                return static_cast<uint8_t>(end == next ? 0 : allow_at + (end == deny ? 1 : 0) - at - 1);
            };
            code_[at].jt = offset(equal);
            code_[at].jf = offset(otherwise);
        }
        return code_;
    }

private:
    struct Jump {
        std::size_t at;
        End equal;
        End otherwise;
    };
    std::vector<sock_filter> code_;
    std::vector<Jump> jumps_;
};

// The calls by which the monitor's code could act on another process of
// the explorer (its memory, its descriptors, a signal through a pidfd), or
// outlive its parent, or take the orphans of the tree: refused with EPERM.
void filter_escapes()
{
    if (own_arch == 0) {
        return;
    }
    FilterProgram program;
    program.load(offsetof(seccomp_data, arch));
    program.jump_if(own_arch, FilterProgram::next, FilterProgram::allow);
    program.load(offsetof(seccomp_data, nr));
    for (const long call :
         {SYS_ptrace, SYS_process_vm_readv, SYS_process_vm_writev, SYS_pidfd_getfd, SYS_pidfd_send_signal}) {
        program.jump_if(static_cast<uint32_t>(call), FilterProgram::deny, FilterProgram::next);
    }
    program.jump_if(SYS_prctl, FilterProgram::next, FilterProgram::allow);
    program.load(offsetof(seccomp_data, args));  // the option, its low word
    program.jump_if(PR_SET_CHILD_SUBREAPER, FilterProgram::deny, FilterProgram::next);
    program.jump_if(PR_SET_PDEATHSIG, FilterProgram::next, FilterProgram::allow);
    program.load(offsetof(seccomp_data, args) + sizeof(uint64_t));  // the signal
    program.jump_if(SIGKILL, FilterProgram::allow, FilterProgram::deny);
    std::vector<sock_filter> code = program.finished();
    const sock_fprog filter{static_cast<unsigned short>(code.size()), code.data()};
    prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter);
}

// The monitor's destructors, when the process exits as the program would
// have: in the order the C library runs a program's.
void run_destructors()
{
    for (MonitorFini *at = __stop_pellmar_monitor_fini_array; at != __start_pellmar_monitor_fini_array;) {
        (*--at)();
    }
    for (MonitorFini *at = __start_pellmar_monitor_dtors; at != __stop_pellmar_monitor_dtors; ++at) {
        (*at)();
    }
}

void run_constructors()
{
    for (MonitorFini *at = __stop_pellmar_monitor_ctors; at != __start_pellmar_monitor_ctors;) {
        (*--at)();
    }
    for (MonitorInit *at = __start_pellmar_monitor_init_array; at != __stop_pellmar_monitor_init_array;
         ++at) {
        (*at)(kept_argc, kept_argv, environ);
    }
}

// Once, in the first process that runs the monitor's code: the ones it
// forks share its descriptors.
void quiet_monitor_output()
{
    const int kept = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    const int nowhere = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (kept < 0 || nowhere < 0) {
        close(kept);  // a monitor that prints is then heard, as before
        close(nowhere);
        return;
    }
    std::fflush(stdout);
    std::fflush(stderr);
    dup2(nowhere, STDOUT_FILENO);
    dup2(nowhere, STDERR_FILENO);
    close(nowhere);
    engine_error = kept;
}

}  // namespace

void keep_arguments(int argc, char **argv)
{
    kept_argc = argc;
    kept_argv = argv;
}

void keep_from_monitor(int fd)
{
    kept_fd = fd;
}

void enter_monitor_process(int slot)
{
    if (!monitor_runs_here) {
        quiet_monitor_output();
    }
    monitor_runs_here = true;
    if (kept_fd >= 0) {
        close(kept_fd);
        kept_fd = -1;
    }
    // Both need no_new_privs (or a privilege the user need not have).
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0) {
        scope_signals();
        filter_escapes();
    }
    watch::hold_slot(slot);
    // Registered before the constructors run, as the C library registers
    // the program's own: the destructors that they register run first.
    std::atexit(run_destructors);
    run_constructors();
}

bool runs_monitor()
{
    return monitor_runs_here;
}

int engine_error_fd()
{
    return engine_error;
}

}  // namespace pellmar::explore::engine
