// SPDX-License-Identifier: MIT
// Reading test-pellmar's output while it runs, and stopping it when asked.
#ifndef PELLMAR_TOOL_CHILD_PUMP_H
#define PELLMAR_TOOL_CHILD_PUMP_H

#include "tool/child_process.h"
#include "tool/system_layer.h"
#include "tool/tool_error.h"

#include <functional>
#include <string_view>

namespace pellmar::tool {

struct PumpHooks {
    std::function<void(std::string_view)> on_chunk;  // each piece read, in order
    std::function<void()> on_tick;                   // at least ten times a second
    std::function<bool()> must_stop;                 // the caller's own reason to stop the child
};

// Reads the child's output to its end. On a stop signal, or when
// must_stop() says so, the child is asked to end as well (with SIGINT after
// a SIGINT, else SIGTERM: a Ctrl-C at the terminal has already reached it,
// a signal sent to this process alone has not), and killed two seconds
// later if it has not. Returns what failed when a read did.
MaybeError pump_output(const ChildProcess &child, const StopSignals &signals, const PumpHooks &hooks);

}  // namespace pellmar::tool

#endif
