// SPDX-License-Identifier: MIT
// The main of the program that pellmar-explore links with a user's monitor:
// it takes the options that pellmar-explore read, from their record, and
// explores. Its process runs no code of the monitor (the monitor's
// constructors run in the search's processes, monitor_process.h), and
// it alone holds the descriptor its verdict goes to.
#include "explore/common/complaint.h"
#include "explore/common/explore_options.h"
#include "explore/common/record_lines.h"
#include "explore/common/refused_calls.h"
#include "explore/engine/monitor_process.h"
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

// Before any fork, and so before the monitor's constructors, which the
// search's processes run: the sandbox's refusals are named from the
// monitor's first call on.
__attribute__((constructor(101))) void start_refusing()
{
    pellmar::explore::engine::start_refusing(std::getenv(explore::sandbox_variable) != nullptr,  // NOLINT
                                             explore::refused_call_name);
}

// The descriptor pellmar-explore reads the verdict from, -1 without one.
int verdict_descriptor()
{
    const char *number =
        std::getenv(explore::verdict_fd_variable);  // NOLINT(concurrency-mt-unsafe): one thread
    if (number == nullptr) {
        return -1;
    }
    char *end = nullptr;
    const long fd = std::strtol(number, &end, 10);
    return *number != '\0' && *end == '\0' && fd > STDERR_FILENO && fd < 65536 ? static_cast<int>(fd) : -1;
}

}  // namespace

int main(int argc, char **argv)
{
    // Before anything is opened; and the outputs' temporaries removed on
    // any ending signal.
    pellmar::system::open_standard_descriptors();
    pellmar::system::install_ending_signals();
    const int verdict = verdict_descriptor();
    explore::engine::keep_from_monitor(verdict);
    explore::engine::keep_arguments(argc, argv);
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
    // pellmar-explore requires, on the descriptor no process of the
    // monitor's holds; then out, as the verdict says.
    std::fflush(stdout);
    std::fflush(stderr);
    if (verdict >= 0) {
        const std::string record = explore::record_line("verdict", std::to_string(status));
        if (write(verdict, record.data(), record.size()) != static_cast<ssize_t>(record.size())) {
            _exit(2);  // pellmar-explore names a verdict that did not come
        }
    }
    _exit(status);
}
