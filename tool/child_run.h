// SPDX-License-Identifier: MIT
// One run of test-pellmar as run and sweep both carry it out: started with
// its numbers, its output read to the end while each piece is handed on to
// be kept and each line to be checked, the progress line kept up, the child
// waited for, and how it ended told the one way for both.
#ifndef PELLMAR_TOOL_CHILD_RUN_H
#define PELLMAR_TOOL_CHILD_RUN_H

#include "tool/child_process.h"
#include "tool/progress_display.h"
#include "tool/system_layer.h"
#include "tool/tool_error.h"
#include "trace/line_splitter.h"
#include "trace/progress_line.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace pellmar::tool {

// How a run of test-pellmar ended, in the order its callers judge it.
struct ChildRunEnd {
    // The stop signal that interrupted the run (see interrupting_signal),
    // else 0; an interrupted run is said to be that, whatever else ended it.
    int interrupted_by = 0;
    MaybeError not_waited;  // test-pellmar could not be waited for
    bool exited = false;    // it exited, with exit_status
    int exit_status = 0;
    int killed_by = 0;    // the signal that killed it (a stop signal is interrupted_by too)
    MaybeError not_read;  // its output could not be read to the end

    // How test-pellmar itself failed, when it did: killed by a signal
    // ("test-pellmar was killed by signal 11 (Segmentation fault)", status
    // 1), or exited with a status of its own, which the error carries.
    MaybeError child_failure() const;
};

class ChildRun {
public:
    struct Hooks {
        std::function<void(std::string_view)> keep;     // each piece of the output, in order
        std::function<void(const trace::Line &)> take;  // each line, the last one even without its line feed
        std::function<bool()> must_stop;  // the caller's own reason to stop test-pellmar; may be empty
    };

    ChildRun(const StopSignals &signals, ProgressDisplay &display) : signals_(signals), display_(display) {}

    // Starts test-pellmar with `arguments`, its output on a pseudo-terminal
    // when `live` and one can be had: `program`, or when that is empty the
    // one find_test_pellmar() finds.
    MaybeError start(const std::vector<std::string> &arguments, bool live = false,
                     const std::string &program = {});
    bool output_is_terminal() const { return child_.output_is_terminal(); }

    // Reads the output to its end through `hooks`, showing `progress` (its
    // elapsed time kept up) as it goes; then waits for test-pellmar, clears
    // the progress line, and says how the run ended.
    ChildRunEnd finish(const Hooks &hooks, trace::Progress &progress);

private:
    const StopSignals &signals_;
    ProgressDisplay &display_;
    ChildProcess child_;
};

}  // namespace pellmar::tool

#endif
