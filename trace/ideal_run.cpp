// SPDX-License-Identifier: MIT
#include "trace/ideal_run.h"

namespace pellmar::trace {

// Runs the simulation with a callback that ignores events, keeping just the duration.
int64_t ideal_duration_ms(const RunConfig &config)
{
    IdealRun run(config);
    return run.run([](const TraceEvent &) {});
}

}  // namespace pellmar::trace
