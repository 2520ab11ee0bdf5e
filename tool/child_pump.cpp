// SPDX-License-Identifier: MIT
#include "tool/child_pump.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <vector>

namespace pellmar::tool {

namespace {

using Clock = std::chrono::steady_clock;

// Passes a child's output on to hooks until it ends, waking at least every 100 ms so that a silent
// child can still be stopped. Each round looks for a stop request, then reads at most one chunk,
// then ticks. A stop request only signals the child and does not leave the loop, so whatever the
// child still writes on its way out is delivered too.
class Stopper {
public:
    Stopper(const ChildProcess &child, const StopSignals &signals, const PumpHooks &hooks)
        : child_(child), signals_(signals), hooks_(hooks)
    {
    }

    void stop_if_asked()
    {
        const int signal_number = signals_.stop_signal();
        if (signal_number == 0 && !(hooks_.must_stop && hooks_.must_stop())) {
            return;
        }
        // Only the first request sets the deadline, so a repeated Ctrl-C does not put off the
        // SIGKILL.
        if (!asked_) {
            child_.signal(signal_number == SIGINT ? SIGINT : SIGTERM);
            asked_ = true;
            deadline_ = Clock::now() + std::chrono::seconds(2);
        } else if (Clock::now() > deadline_) {
            child_.signal(SIGKILL);
        }
    }

private:
    const ChildProcess &child_;
    const StopSignals &signals_;
    const PumpHooks &hooks_;
    bool asked_ = false;
    Clock::time_point deadline_{};  // for SIGKILL, once asked
};

}  // namespace

MaybeError pump_output(const ChildProcess &child, const StopSignals &signals, const PumpHooks &hooks)
{
    Stopper stopper(child, signals, hooks);
    std::vector<char> chunk(std::size_t{1} << 16);  // on the heap: the stack may be small
    pollfd readable{child.output(), POLLIN, 0};
    for (;;) {
        stopper.stop_if_asked();
        const timespec tick{0, 100'000'000};
        // A timeout or an interrupting signal gives 0 or -1, which skips the read but still ticks.
        if (ppoll(&readable, 1, &tick, signals.waiting_mask()) > 0) {
            const ssize_t got = read(child.output(), chunk.data(), chunk.size());
            // A pseudo-terminal's master reads EIO once the child has closed
            // its end, after everything it wrote.
            if (got == 0 || (got < 0 && errno == EIO && child.output_is_terminal())) {
                return std::nullopt;
            }
            // EINTR and EAGAIN are no failure: the next round polls again.
            if (got < 0 && errno != EINTR && errno != EAGAIN) {
                return system_error("cannot read test-pellmar's output", errno);
            }
            if (got > 0) {
                hooks.on_chunk(std::string_view(chunk.data(), static_cast<std::size_t>(got)));
            }
        }
        if (hooks.on_tick) {
            hooks.on_tick();
        }
    }
}

}  // namespace pellmar::tool
