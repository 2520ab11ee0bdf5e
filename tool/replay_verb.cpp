// SPDX-License-Identifier: MIT
// pellmar-trace replay: the page that steps through a run line by line.
#include "tool/diagnostics.h"
#include "tool/output_file.h"
#include "tool/trace_input.h"
#include "tool/verbs.h"
#include "trace/replay_page.h"
#include "trace/trace_replay.h"

#include "common/run_numbers.h"

#include <cstdio>

namespace pellmar::tool {

using trace::ReplayRefusal;
using trace::ReplayScript;
using trace::TraceReplay;
using trace::Verdict;
using trace::window_misses_run;

namespace {

// "run.txt, test-pellmar 1 3 3 12 5 5": what the page replays.
std::string title_of(const Invocation &invocation)
{
    std::string title = invocation.input_path == "-" ? "standard input" : invocation.input_path;
    if (invocation.config) {
        title += ", test-pellmar " + common::run_numbers_text(*invocation.config);
    }
    return title;
}

}  // namespace

// One pass: the steps of the window are kept, at most most_replay_steps of
// them. The page is put in place only once the whole trace has been found
// valid.
int replay_verb(const Invocation &invocation)
{
    OutputFile output(invocation.output_path);
    if (auto failed = output.open()) {
        return complain(*failed);
    }
    TraceReplay replay(invocation.config, invocation.window);
    Verdict verdict;
    note_terminal_input(invocation.input_path);
    if (auto failed = scan(invocation, verdict, replay)) {
        return complain(*failed);
    }
    if (auto status = end_if_invalid(verdict)) {
        return *status;
    }
    const auto steps = replay.finish(title_of(invocation));
    if (const auto *refused = std::get_if<ReplayRefusal>(&steps)) {
        return complain(refused->message);
    }
    const std::string page = trace::replay_page(std::get<ReplayScript>(steps));
    std::fwrite(page.data(), 1, page.size(), output.stream());
    if (auto failed = output.commit()) {
        return complain(*failed);
    }
    if (auto note = replay.no_line_note()) {
        if (window_misses_run(invocation.window, replay.run_end_ms())) {
            note_missed_window(invocation.window, replay.run_end_ms());
        } else {
            complain(*note);
        }
    }
    return 0;
}

}  // namespace pellmar::tool
