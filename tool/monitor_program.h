// SPDX-License-Identifier: MIT
// test-pellmar of a user's monitor, for run --monitor: the monitor's file
// compiled with the user's compiler and flags (or taken as it is, object
// code) and linked with test-pellmar's driver, libpellmar-driver.a, in a
// private directory that goes with the object. The driver and pellmar.h are
// found from this program's own place: installed, where the -dev package
// puts them; in the build tree, beside it.
#ifndef PELLMAR_TOOL_MONITOR_PROGRAM_H
#define PELLMAR_TOOL_MONITOR_PROGRAM_H

#include "system/private_directory.h"
#include "tool/tool_error.h"

#include <string>
#include <vector>

namespace pellmar::tool {

class MonitorProgram {
public:
    // Builds it. On failure, what failed (status 2); the compiler's and the
    // linker's own messages are out already. The stop signals are held from
    // here on (system/tool_run.h): one that comes while a compiler runs
    // ends this process by it, with the private directory gone.
    MaybeError build(const std::string &monitor_file);

    const std::string &path() const { return program_; }

private:
    MaybeError run_tool(const std::vector<std::string> &command, const std::string &what);

    system::PrivateDirectory scratch_;
    std::string program_;
};

}  // namespace pellmar::tool

#endif
