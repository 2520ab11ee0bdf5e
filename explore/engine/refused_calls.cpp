// SPDX-License-Identifier: MIT
#include "explore/engine/refused_calls.h"

#include "explore/engine/monitor_process.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <string>

namespace pellmar::explore::engine {

namespace {

// A bit for each system call number below this; x86-64's and AArch64's
// numbers all are.
constexpr long most_calls = 1024;
// si_code of a SIGSYS from a seccomp filter (asm-generic/siginfo.h's
// SYS_SECCOMP, which glibc's headers do not carry).
constexpr int from_seccomp = 1;
using CallBits = std::array<uint64_t, most_calls / 64>;

// NOLINTBEGIN(cppcoreguidelines-avoid-non-const-global-variables): set once, before any fork
CallBits *refused = nullptr;  // shared by every process forked after
// Where they go when the shared page could not be mapped: this process's
// own, which its children copy and do not share.
CallBits own_bits{};
bool in_sandbox = false;
CallNamer namer = nullptr;
// NOLINTEND(cppcoreguidelines-avoid-non-const-global-variables)

void say(long number)
{
    const char before[] = "pellmar-explore: the sandbox refused the monitor's call ";
    const char *name = namer == nullptr ? nullptr : namer(number);
    name = name == nullptr ? "(one the sandbox refuses)" : name;
    (void)!write(engine_error_fd(), before, sizeof before - 1);
    (void)!write(engine_error_fd(), name, std::strlen(name));
    (void)!write(engine_error_fd(), "\n", 1);
}

// The filter's trap: the call did not happen; it returns EPERM to its
// caller. Any other SIGSYS (one sent, or a call the kernel lacks) ends the
// process as it would have.
void on_refused_call(int signal_number, siginfo_t *info, void *context)
{
    if (info->si_code != from_seccomp) {
        std::signal(signal_number, SIG_DFL);
        raise(signal_number);
        return;
    }
    const int saved = errno;
    note_refused_call(info->si_syscall);
    auto *registers = static_cast<ucontext_t *>(context);
#if defined(__x86_64__)
    registers->uc_mcontext.gregs[REG_RAX] = -EPERM;
#elif defined(__aarch64__)
    registers->uc_mcontext.regs[0] = static_cast<unsigned long long>(-EPERM);
#else
    (void)registers;
#endif
    errno = saved;
}

}  // namespace

void start_refusing(bool sandboxed, CallNamer call_namer)
{
    in_sandbox = sandboxed;
    namer = call_namer;
    void *page = mmap(nullptr, sizeof(CallBits), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    refused = page == MAP_FAILED ? &own_bits : static_cast<CallBits *>(page);
    struct sigaction action {};
    action.sa_sigaction = on_refused_call;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigaction(SIGSYS, &action, nullptr);
}

bool sandboxed()
{
    return in_sandbox;
}

void note_refused_call(long number)
{
    if (number < 0 || number >= most_calls || refused == nullptr) {
        say(number);
        return;
    }
    const uint64_t bit = uint64_t{1} << (number % 64);
    const uint64_t before =
        __atomic_fetch_or(&(*refused)[static_cast<std::size_t>(number / 64)], bit, __ATOMIC_RELAXED);
    if ((before & bit) == 0) {
        say(number);
    }
}

void note_if_open_refused(int directory, const char *path, bool writes, bool creates)
{
    const int error = errno;
    if (error != EACCES || !in_sandbox || path == nullptr) {
        return;
    }
    bool permitted = faccessat(directory, path, writes ? W_OK : R_OK, AT_EACCESS) == 0;
    if (!permitted && errno == ENOENT && creates) {
        const std::string name(path);
        const std::size_t slash = name.rfind('/');
        const std::string parent = slash == std::string::npos ? "."
                                   : slash == 0               ? "/"
                                                              : name.substr(0, slash);
        permitted = faccessat(directory, parent.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
    }
    if (permitted) {
        note_refused_call(SYS_openat);
    }
    errno = error;
}

std::vector<long> refused_call_numbers()
{
    std::vector<long> numbers;
    for (long number = 0; refused != nullptr && number < most_calls; ++number) {
        const uint64_t word =
            __atomic_load_n(&(*refused)[static_cast<std::size_t>(number / 64)], __ATOMIC_RELAXED);
        if (((word >> (number % 64)) & 1U) != 0) {
            numbers.push_back(number);
        }
    }
    return numbers;
}

}  // namespace pellmar::explore::engine
