// SPDX-License-Identifier: MIT
#include "tool/child_pump.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace pellmar::tool {

MaybeError pump_output(const ChildProcess &child, const StopSignals &signals, const PumpHooks &hooks)
{
    system::ChildStopper stopper(child.process());
    std::vector<char> chunk(std::size_t{1} << 16);  // on the heap: the stack may be small
    pollfd readable{child.output(), POLLIN, 0};
    for (;;) {
        stopper.stop_if_asked(signals.stop_signal(), hooks.must_stop && hooks.must_stop());
        const timespec tick{0, 100'000'000};
        if (ppoll(&readable, 1, &tick, signals.waiting_mask()) > 0) {
            const ssize_t got = read(child.output(), chunk.data(), chunk.size());
            // A pseudo-terminal's master reads EIO once the child has closed
            // its end, after everything it wrote.
            if (got == 0 || (got < 0 && errno == EIO && child.output_is_terminal())) {
                return std::nullopt;
            }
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
