// SPDX-License-Identifier: MIT
// A user's monitor built into an explorer program: its sources compiled,
// its objects checked for names that the explorer defines itself, and all
// linked with the explorer library, with the monitor's blocking calls
// taken over by ld --wrap. Everything it writes goes into `scratch`; the
// user's files are only read.
#ifndef PELLMAR_EXPLORE_MONITOR_BUILD_H
#define PELLMAR_EXPLORE_MONITOR_BUILD_H

#include <string>
#include <vector>

namespace pellmar::explore {

struct BuildPlace {
    std::string scratch;      // a private directory for what is built
    std::string library;      // libpellmar-explore.a
    std::string include_dir;  // where pellmar.h is
};

struct BuildResult {
    std::string program;       // the linked explorer, when built
    std::string monitor_data;  // the record of what the monitor's state is (see explore_run.cpp)
    std::string why;           // else: what failed, one line (the tool's own messages are already out)
    std::string messages;      // and the compiler's or the linker's messages, when one of them failed
    int stop_signal = 0;       // a stop signal came while a tool ran
};

BuildResult build_explorer(const std::vector<std::string> &monitor_files, const BuildPlace &place);

}  // namespace pellmar::explore

#endif
