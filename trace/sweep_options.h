// SPDX-License-Identifier: MIT
// What `pellmar-trace sweep` is asked to do: the six numbers, one of them a
// comma list of the values to run, how often each, and where the results go.
#ifndef PELLMAR_TRACE_SWEEP_OPTIONS_H
#define PELLMAR_TRACE_SWEEP_OPTIONS_H

#include "trace/trace_line.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace pellmar::trace {

struct SweepOptions {
    int32_t repeat = 3;       // --repeat K: runs of each value
    std::string plot_path;    // --plot OUT.svg
    bool json = false;        // --json
    std::string directory;    // -o DIR: where every trace is kept
    bool commands = false;    // --commands: print a shell command a run instead
    std::string traces_path;  // --traces DIR: read the traces a batch system wrote
    RunConfig base{};         // the numbers, the varied one at its first value
    std::size_t varied = 0;   // which of the six, in command-line order
    std::vector<int32_t> values;
};

}  // namespace pellmar::trace

#endif
