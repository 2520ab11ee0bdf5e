// SPDX-License-Identifier: MIT
// The replay page: one self-contained HTML document (its style, script and
// steps inline; nothing fetched, nothing beside it) that steps through a
// ReplayScript in any current browser opened from disk. At each step it
// shows the buffer's slots and count, a row per worker with its state and
// items, the step's words, and where the script has them the locks'
// holders, the condition variables' waiters, whom a signal woke and the
// step's finding. It moves by buttons, keys (arrows, space, Home, End),
// a slider, play at a chosen speed, and jumps to a worker's next step or
// to a marked step; the address's fragment (#step=N) keeps the step, so a
// link opens at that moment.
#ifndef PELLMAR_TRACE_REPLAY_PAGE_H
#define PELLMAR_TRACE_REPLAY_PAGE_H

#include "trace/replay_steps.h"

#include <cstddef>
#include <string>

namespace pellmar::trace {

// Beyond this many steps the page grows past what opens at once; the
// producers refuse more (trace/trace_replay.h says how).
inline constexpr std::size_t most_replay_steps = 20000;

// The whole page.
std::string replay_page(const ReplayScript &script);

}  // namespace pellmar::trace

#endif
