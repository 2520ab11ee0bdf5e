// SPDX-License-Identifier: MIT
// The progress line on standard error while test-pellmar runs, when that
// is a terminal: redrawn at most ten times a second, three columns short of
// the terminal's width so that neither it nor the "^C" that the terminal
// echoes after it ever wraps, cut between its fields, and cleared at the
// end.
#ifndef PELLMAR_TOOL_PROGRESS_DISPLAY_H
#define PELLMAR_TOOL_PROGRESS_DISPLAY_H

#include "trace/progress_line.h"

#include <chrono>
#include <string>

namespace pellmar::tool {

class ProgressDisplay {
public:
    ProgressDisplay();

    // Put before the line: "run 4 of 15, producers 8: consumed ...".
    void set_label(std::string label) { label_ = std::move(label); }

    void update(const trace::Progress &progress);
    void clear();
    // Clears the line the cursor is on, drawn or not: the terminal echoes
    // a Ctrl-C there as "^C", before a message that should start clean.
    void erase_line();

private:
    bool enabled_;
    bool drawn_ = false;
    std::chrono::steady_clock::time_point last_drawn_{};
    std::string label_;
};

}  // namespace pellmar::tool

#endif
