// SPDX-License-Identifier: MIT
// The main of the program that pellmar-explore links with a user's monitor:
// it takes the options that pellmar-explore read, from their record, and
// explores.
#include "explore/common/complaint.h"
#include "explore/common/explore_options.h"
#include "explore/common/record_lines.h"
#include "explore/common/refused_calls.h"
#include "explore/engine/refused_calls.h"
#include "explore/explorer/explore_run.h"
#include "system/ending_signals.h"
#include "system/standard_descriptors.h"

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace explore = pellmar::explore;

namespace {

// Before the monitor's constructors, which run at the default priority,
// after every numbered one: the sandbox's refusals are named from the
// monitor's first call on.
__attribute__((constructor(101))) void start_refusing()
{
    pellmar::explore::engine::start_refusing(std::getenv(explore::sandbox_variable) != nullptr,  // NOLINT
                                             explore::refused_call_name);
}

}  // namespace

int main(int argc, char ** /*argv*/)
{
    // Before anything is opened; and the outputs' temporaries removed on
    // any ending signal.
    pellmar::system::open_standard_descriptors();
    pellmar::system::install_ending_signals();
    // A schedule that hangs is ended by its alarm: SIGALRM must kill, even
    // when the program that started this one left it ignored or blocked
    // (GNU parallel does), or a spin would run for ever.
    std::signal(SIGALRM, SIG_DFL);  // NOLINT(cert-err33-c): cannot fail for SIGALRM
    sigset_t alarm_only;
    sigemptyset(&alarm_only);
    sigaddset(&alarm_only, SIGALRM);
    sigprocmask(SIG_UNBLOCK, &alarm_only, nullptr);
    // The options as pellmar-explore read them from its command line, and
    // nothing on this one: the monitor is already linked in.
    const char *options_path =
        std::getenv(explore::options_variable);  // NOLINT(concurrency-mt-unsafe): one thread
    if (options_path == nullptr || argc > 1) {
        explore::complain("the explorer takes its options from pellmar-explore, which runs it");
        return 2;
    }
    const explore::ExploreOptions options = explore::options_of_record(explore::file_text(options_path));
    int status = explore::explore_and_report(options, stdout, stderr);
    status = explore::judge_refused_calls(status, stderr);
    // The verdict's own record (explore/common/record_lines.h), which
    // pellmar-explore requires: a monitor's code that ends the process some
    // other way cannot pass for a verdict. Then out without running the
    // monitor's static destructors, which could change the status.
    std::fflush(stdout);
    std::fflush(stderr);
    if (const char *path = std::getenv(explore::verdict_file_variable);
        path != nullptr) {  // NOLINT: one thread
        if (std::FILE *verdict = std::fopen(path, "w")) {
            std::fputs(explore::record_line("verdict", std::to_string(status)).c_str(), verdict);
            std::fclose(verdict);
        }
    }
    _exit(status);
}
