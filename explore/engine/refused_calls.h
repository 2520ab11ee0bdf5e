// SPDX-License-Identifier: MIT
// The monitor's calls that pellmar-explore's sandbox refused, in every
// process of the explorer. The sandbox's filter traps them (SIGSYS) rather
// than failing them in silence: the handler installed here makes the call
// fail with EPERM, says once on standard error which call it was, and
// keeps its number in memory that every process forked after shares, so
// that the verdict can name it.
#ifndef PELLMAR_EXPLORE_ENGINE_REFUSED_CALLS_H
#define PELLMAR_EXPLORE_ENGINE_REFUSED_CALLS_H

#include <vector>

namespace pellmar::explore::engine {

// A refused call's name by its number, nullptr for one it does not know.
using CallNamer = const char *(*)(long number);

// Called once, before the monitor's constructors run and before any fork:
// whether the program runs in the sandbox, and how its calls are named.
void start_refusing(bool in_sandbox, CallNamer namer);

// Whether the program runs in the sandbox.
bool sandboxed();

// Keeps the refused call of this number, and says it on standard error the
// first time. Async-signal-safe.
void note_refused_call(long number);

// After an open of `path` (from `directory`, AT_FDCWD for the working
// one) that failed: when it failed with EACCES although the file's
// permissions allow it (or, for a file to be made, its directory's), it
// was Landlock, and it is kept as the refused call openat. Keeps errno.
void note_if_open_refused(int directory, const char *path, bool writes, bool creates);

// The numbers of the calls refused so far, in any process of the explorer,
// lowest first.
std::vector<long> refused_call_numbers();

}  // namespace pellmar::explore::engine

#endif
