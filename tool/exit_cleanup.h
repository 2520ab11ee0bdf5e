// SPDX-License-Identifier: MIT
// The temporary files that no way out of the process may leave behind. A
// signal whose default action ends the process (SIGINT, SIGTERM, SIGHUP,
// SIGQUIT, SIGPIPE, ...) removes them and then ends the process as the
// signal would have; SIGXFSZ from the file size limit is caught and does
// nothing, so that the write past it fails with EFBIG and the normal path
// cleans up, while one sent by another process ends it as the others do.
// A signal ignored when the program started stays ignored.
#ifndef PELLMAR_TOOL_EXIT_CLEANUP_H
#define PELLMAR_TOOL_EXIT_CLEANUP_H

#include <csignal>

namespace pellmar::tool {

// Installs the handlers; called once, at the start of main, before any
// temporary is made.
void install_exit_cleanup();

// Whether `signal_number` was ignored when install_exit_cleanup() ran.
bool ignored_at_start(int signal_number);

// Keeps `path` (which must stay valid and unchanged until forgotten) on the
// list that a signal removes. Returns its slot, or -1 when the list is full
// (the temporary is then removed only on the normal paths).
int watch_temporary(const char *path);

// Takes the slot off the list; -1 does nothing.
void forget_temporary(int slot);

// Holds back the signals that remove the temporaries while it lives, so
// that a temporary is never made and left unwatched: make it and watch it
// inside one.
class EndingSignalsHeld {
public:
    EndingSignalsHeld();
    EndingSignalsHeld(const EndingSignalsHeld &) = delete;
    EndingSignalsHeld &operator=(const EndingSignalsHeld &) = delete;
    ~EndingSignalsHeld();

private:
    sigset_t previous_{};
};

}  // namespace pellmar::tool

#endif
