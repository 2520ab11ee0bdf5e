// SPDX-License-Identifier: MIT
// The signals that end a process, and the temporary files that no way out
// of it may leave behind. Every signal whose default action ends the
// process and that can be caught (SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE,
// SIGALRM, SIGUSR1, ...) removes them and then ends the process as the
// signal would have; SIGXFSZ from the file size limit is caught and does
// nothing, so that the write past it fails with EFBIG and the normal path
// cleans up, while one sent by another process ends it as the others do.
// A signal ignored when the program started stays ignored, here and in
// every program it starts.
#ifndef PELLMAR_SYSTEM_ENDING_SIGNALS_H
#define PELLMAR_SYSTEM_ENDING_SIGNALS_H

#include <array>
#include <csignal>

namespace pellmar::system {

// The signals whose default action ends the process and that can be caught.
inline constexpr std::array<int, 11> ending_signals{SIGHUP,  SIGINT,  SIGQUIT,   SIGTERM, SIGPIPE, SIGALRM,
                                                    SIGUSR1, SIGUSR2, SIGVTALRM, SIGPROF, SIGXCPU};

// Installs the handlers; called once, at the start of main, before any
// temporary is made (and after open_standard_descriptors()).
void install_ending_signals();

// Whether `signal_number` was ignored when install_ending_signals() ran.
bool ignored_at_start(int signal_number);

// Keeps `path` (which must stay valid and unchanged until forgotten) on the
// list that a signal removes. Returns its slot, or -1 when the list is full
// (the temporary is then removed only on the normal paths).
int watch_temporary(const char *path);

// Takes the slot off the list; -1 does nothing.
void forget_temporary(int slot);

// Ends the process by `signal_number` as its default action would, the
// temporaries removed first; for a signal that was taken rather than
// delivered (sigwaitinfo), once the caller has cleaned up.
[[noreturn]] void end_by_signal(int signal_number);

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

}  // namespace pellmar::system

#endif
