// SPDX-License-Identifier: MIT
#include "tool/child_run.h"

#include "tool/child_pump.h"
#include "trace/trace_check.h"

#include <sys/wait.h>

#include <chrono>
#include <cstring>

namespace pellmar::tool {

using trace::Line;
using trace::LineSplitter;
using trace::max_trace_line_length;
using trace::Progress;

namespace {

using Clock = std::chrono::steady_clock;

// Moves both errors into the result, so `not_waited` must be read for the signal before it is
// moved; afterwards only `end.not_waited` tells whether the wait worked.
ChildRunEnd judged(const StopSignals &signals, MaybeError not_waited, int wait_status, MaybeError not_read)
{
    ChildRunEnd end;
    // Without a wait status, only a signal to this process can tell.
    end.interrupted_by = not_waited ? signals.stop_signal() : interrupting_signal(signals, wait_status);
    end.not_waited = std::move(not_waited);
    // The wait status means something only after a successful wait; otherwise the three fields
    // keep their defaults.
    if (!end.not_waited) {
        end.exited = WIFEXITED(wait_status);
        end.exit_status = end.exited ? WEXITSTATUS(wait_status) : 0;
        end.killed_by = WIFSIGNALED(wait_status) ? WTERMSIG(wait_status) : 0;
    }
    end.not_read = std::move(not_read);
    return end;
}

}  // namespace

MaybeError ChildRunEnd::child_failure() const
{
    // After a failed wait both checks fall through and no failure is returned, so `not_waited` has
    // to be looked at separately.
    if (killed_by != 0) {
        // NOLINTNEXTLINE(concurrency-mt-unsafe): pellmar-trace has one thread
        const std::string name = strsignal(killed_by);
        return ToolError{"test-pellmar was killed by signal " + std::to_string(killed_by) + " (" + name + ")",
                         status_invalid_trace};
    }
    if (exited && exit_status != 0) {
        return ToolError{"test-pellmar ended with exit status " + std::to_string(exit_status), exit_status};
    }
    return std::nullopt;
}

MaybeError ChildRun::start(const std::vector<std::string> &arguments, bool live, const std::string &program)
{
    return child_.start(program.empty() ? find_test_pellmar() : program, arguments, live);
}

ChildRunEnd ChildRun::finish(const Hooks &hooks, Progress &progress)
{
    LineSplitter splitter(max_trace_line_length);
    const auto take_line = [&](const Line &line) {
        hooks.take(line);
        return true;
    };
    // Elapsed time counts from this call, not from start(), on a clock that setting the system
    // time does not move.
    const auto started = Clock::now();
    PumpHooks pump;
    pump.on_chunk = [&](std::string_view chunk) {
        // The piece is kept before its lines are taken.
        hooks.keep(chunk);
        splitter.push(chunk, take_line);
    };
    pump.on_tick = [&] {
        progress.elapsed_s = std::chrono::duration<double>(Clock::now() - started).count();
        display_.update(progress);
    };
    pump.must_stop = hooks.must_stop;
    MaybeError not_read = pump_output(child_, signals_, pump);
    // A last line without its line feed is handed to `take` here, also when reading failed.
    splitter.finish(take_line);
    int wait_status = 0;
    // Waited for even after a failed read, so that the child is reaped either way.
    MaybeError not_waited = child_.wait(wait_status);
    display_.clear();
    return judged(signals_, std::move(not_waited), wait_status, std::move(not_read));
}

}  // namespace pellmar::tool
