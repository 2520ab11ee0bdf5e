// SPDX-License-Identifier: MIT
// The main of the program that pellmar-explore links with a user's monitor:
// it takes the options that pellmar-explore was given (the monitor is
// already linked in) and explores.
#include "explore/explore_options.h"
#include "explore/explore_run.h"
#include "system/ending_signals.h"
#include "system/standard_descriptors.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

int main(int argc, char **argv)
{
    // Before anything is opened; and the outputs' temporaries removed on
    // any ending signal.
    pellmar::system::open_standard_descriptors();
    pellmar::system::install_ending_signals();
    const std::vector<std::string> words(argv + 1, argv + argc);
    explore::ExploreOptions options;
    std::string why;
    if (!explore::parse_explore_options(words, options, why) || !options.monitor_files.empty()) {
        std::fprintf(stderr, "pellmar-explore: the explorer was given %s\n",
                     why.empty() ? "a monitor file to read" : why.c_str());
        return 2;
    }
    const int status = explore::explore_and_report(options, stdout, stderr);
    // The verdict's own record, which pellmar-explore requires: a monitor's
    // code that ends the process some other way cannot pass for a verdict.
    // Then out without running the monitor's static destructors, which
    // could change the status.
    std::fflush(stdout);
    std::fflush(stderr);
    if (const char *path = std::getenv(explore::verdict_file_variable); path != nullptr) {  // NOLINT: one thread
        if (std::FILE *verdict = std::fopen(path, "w")) {
            std::fprintf(verdict, "verdict %d\n", status);
            std::fclose(verdict);
        }
    }
    _exit(status);
}
