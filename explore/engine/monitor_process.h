// SPDX-License-Identifier: MIT
// The processes that run the monitor's code, kept apart from the one that
// keeps the books. The explorer's first process (its verdict, the counts,
// the log's reading) runs no code of the monitor: pellmar-explore moves
// the monitor's constructors and destructors out of the sections the
// program would run them from (explore/common/monitor_sections.h), and
// each process forked to run a schedule runs them itself, once, at its
// start, after it has let go of what the monitor must not reach and taken
// the protections below.
#ifndef PELLMAR_SCHEDULES_MONITOR_PROCESS_H
#define PELLMAR_SCHEDULES_MONITOR_PROCESS_H

namespace pellmar::explore::engine {

// ---- in the explorer's first process, before any fork ---------------------

// The program's arguments, which the monitor's constructors are given as
// the program would have given them.
void keep_arguments(int argc, char **argv);

// A descriptor that only the first process holds: every process that runs
// the monitor's code closes it first.
void keep_from_monitor(int fd);

// ---- in a process forked to run the monitor's code -------------------------

// Before any code of the monitor runs in it: closes what keep_from_monitor
// kept; refuses it signals to any process but its own and its tree's
// (a Landlock domain of its own, where the kernel has the signal scope),
// a parent-death signal other than SIGKILL, a subreaper's role, and the
// calls that reach another process's memory or descriptors (seccomp);
// holds the step watch's `slot` (step_watch.h); then runs the monitor's
// constructors, with its destructors left for an exit.
void enter_monitor_process(int slot);

// Whether this process runs the monitor's code (enter_monitor_process).
bool runs_monitor();

// Where the engine's own words go from a process that runs the monitor's
// code: the explorer's standard error, kept aside, while the monitor's
// standard output and error lead nowhere. What the monitor prints would come
// once a schedule, copies of its unflushed buffers with every fork, between
// the explorer's lines, and could pass for them.
int engine_error_fd();

}  // namespace pellmar::explore::engine

#endif
