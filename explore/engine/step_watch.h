// SPDX-License-Identifier: MIT
// The bound on a step that never comes back, kept outside the processes
// that run the monitor: a signal disposition, a mask or an alarm of theirs
// is the monitor's to change. Each process that runs the monitor's code
// holds a slot of a table in shared memory with its pid and the time its
// step started; the process that started it (a search's, which runs no
// code of the monitor) looks at the table while it waits, and kills with
// SIGKILL a process whose step has outlived the hang bound, marking the
// slot first so that the killed process's parent can tell the hang from
// any other death by SIGKILL.
//
// A table, not one slot: a process of the tree hands its slot to the child
// it waits for and takes it back when the child has ended, and processes
// that run at the same time each hold one of their own.
#ifndef PELLMAR_SCHEDULES_STEP_WATCH_H
#define PELLMAR_SCHEDULES_STEP_WATCH_H

#include <sys/types.h>

namespace pellmar::explore::engine::watch {

// ---- in the watching process ------------------------------------------------

// Takes a free slot for the process about to be forked, mapping the table
// first if this process has none yet (the processes forked after share
// it); -1 when there is none (the process then runs unwatched).
int take_slot();

// Waits until `child` has ended, without reaping it, killing on the way any
// process of the table whose step outlives the hang bound. With
// `readable` >= 0, returns as soon as that descriptor has something to
// read, or is closed (true), else when the child has ended (false).
bool wait_watching(pid_t child, int readable = -1);

// Whether `child`, which has ended but is not reaped yet, was killed for a
// step that outlived the bound; `slot` is free again. Call before reaping
// the child: until then its pid cannot be another's.
bool release_slot(int slot, pid_t child);

// ---- in a watched process ---------------------------------------------------

// This process holds `slot` from now on (taken by the watcher, or handed
// down by its parent in the tree); its first step starts now.
void hold_slot(int slot);
int held_slot();

// A step of the monitor's code starts now.
void step_starts();

// This process runs no step now: it only waits for children that hold
// slots of their own, for as long as they take.
void no_step();

// The slot back from `child`, which has ended but is not reaped yet:
// whether it was killed for a step that outlived the bound (as
// release_slot). This process's next step starts now.
bool take_back_slot(pid_t child);

}  // namespace pellmar::explore::engine::watch

#endif
