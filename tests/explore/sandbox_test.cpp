// SPDX-License-Identifier: MIT
// pellmar-explore's sandbox on its own: the line that names a machine's
// protections, for each kind of machine, and a child confined as the
// explorer is, which may write in its directory and nothing else, and whose
// socket is trapped.
#include "explore/front_end/sandbox.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/temp_dir.h"

namespace {

using pellmar::explore::Sandbox;

struct LineCase {
    const char *name;
    Sandbox sandbox;
    const char *line;
};

class SandboxLine : public testing::TestWithParam<LineCase> {};

TEST_P(SandboxLine, NamesWhatTheMachineGivesAndWhyTheRestIsMissing)
{
    EXPECT_EQ(GetParam().line, pellmar::explore::sandbox_line(GetParam().sandbox));
}

// Off wins over what the machine has: its case holds ABI 11 and seccomp, yet the line names
// neither. With the sandbox on, the memory and cpu limits are named in each case. ABI 3 still
// counts as landlock but lacks the signal scope, while ABI 0 reports landlock as a whole missing
// and does not list the scope as well.
INSTANTIATE_TEST_SUITE_P(
    Machines, SandboxLine,
    testing::Values(
        LineCase{"Off", Sandbox{false, 11, true, "/d", {}}, "sandbox: off (--no-sandbox)"},
        LineCase{"Whole", Sandbox{true, 6, true, "/d", {}},
                 "sandbox: landlock (ABI 6), seccomp, memory 4 GiB, cpu 600 s"},
        LineCase{
            "NoSignalScope", Sandbox{true, 3, true, "/d", {}},
            "sandbox: landlock (ABI 3), seccomp, memory 4 GiB, cpu 600 s; missing: landlock's signal scope "
            "(ABI 6; this kernel has 3: a signal to another process of the user's is not refused)"},
        LineCase{"NoLandlock", Sandbox{true, 0, true, "/d", {}},
                 "sandbox: seccomp, memory 4 GiB, cpu 600 s; missing: landlock (not in this kernel, or not "
                 "enabled at boot: files and TCP are not confined)"},
        LineCase{"LimitsOnly", Sandbox{true, 0, false, "/d", {}},
                 "sandbox: memory 4 GiB, cpu 600 s; missing: landlock (not in this kernel, or not enabled at "
                 "boot: files and TCP are not confined), seccomp (not in this kernel: sockets, new processes "
                 "and signals are not refused)"}),
    [](const testing::TestParamInfo<LineCase> &tested) { return std::string(tested.param.name); });

// Runs `act` in a child confined as the explorer is, in `directory`: its
// wait status.
// A sanitizer's runtime maps memory as it goes, past the sandbox's address
// space limit: no confined child in its build.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif

// The fork keeps the confinement out of the test process, which must go on to run other tests.
// What act returns becomes the exit status, so it must lie in 0 to 255 and not be 100. The caller
// gets the raw wait status and has to ask WIFEXITED or WIFSIGNALED before reading it.
template <typename Act>
int confined_child(const std::string &directory, Act act)
{
    const pid_t child = fork();
    if (child == 0) {
        const Sandbox sandbox = pellmar::explore::sandbox_of_machine(true, directory);
        if (pellmar::explore::confine(sandbox, getppid(), -1) != 0) {
            // 100 is a status no act here returns, so a failed confine is not taken for a result.
            // _exit skips the exit handlers and stdio buffers inherited from the test process,
            // which would otherwise run or be flushed twice.
            _exit(100);
        }
        _exit(act());
    }
    int status = 0;
    waitpid(child, &status, 0);
    return status;
}

// Gives 0 if the file opened, 1 if access was refused, and 2 for another error, so that a missing
// directory, say, does not pass for the sandbox's refusal.
int open_status(const std::string &path)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) {
        close(fd);
        return 0;
    }
    return errno == EACCES ? 1 : 2;
}

TEST(ConfinedChild, WritesInItsDirectoryAndNowhereElse)
{
    // This only asks what the machine offers; nothing is confined until confine runs in the child.
    const Sandbox machine = pellmar::explore::sandbox_of_machine(true, "/");
    if (machine.landlock_abi == 0 || sanitized) {
        GTEST_SKIP() << (sanitized ? "a sanitizer's build" : "no Landlock on this machine");
    }
    const pellmar_test::TempDir inside;
    const pellmar_test::TempDir outside;
    const std::string own = inside.file("own");
    const std::string other = outside.file("other");
    const std::string directory = std::filesystem::path(own).parent_path().string();
    // The write that must succeed comes first: it shows that a confined child can run and create a
    // file, so the refusal below is due to the directory.
    int status = confined_child(directory, [&] { return open_status(own); });
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status));
    status = confined_child(directory, [&] { return open_status(other); });
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(1, WEXITSTATUS(status)) << "EACCES expected";
    EXPECT_FALSE(std::filesystem::exists(other));
}

TEST(ConfinedChild, ASocketIsTrapped)
{
    if (!pellmar::explore::sandbox_of_machine(true, "/").seccomp || sanitized) {
        GTEST_SKIP() << (sanitized ? "a sanitizer's build" : "no seccomp on this machine");
    }
    // A socket call that returns at all ends the child with 0 or 3, so only death by a signal can
    // pass.
    const int status =
        confined_child("/nowhere", [] { return socket(AF_INET, SOCK_STREAM, 0) >= 0 ? 0 : 3; });
    ASSERT_TRUE(WIFSIGNALED(status)) << "exited with " << WEXITSTATUS(status);
    // SIGSYS is the signal seccomp's trap action raises.
    EXPECT_EQ(SIGSYS, WTERMSIG(status));
}

}  // namespace
