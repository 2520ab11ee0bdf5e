// SPDX-License-Identifier: MIT
// pellmar-trace replay: the page that steps through a run line by line.
#include "tool/one_pass_page.h"
#include "tool/verbs.h"
#include "trace/replay_page.h"
#include "trace/trace_replay.h"

#include "common/run_numbers.h"

namespace pellmar::tool {

using trace::ReplayRefusal;
using trace::ReplayScript;
using trace::TraceReplay;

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
// them.
int replay_verb(const Invocation &invocation)
{
    TraceReplay replay(invocation.config, invocation.window);
    return write_one_pass_page(invocation, replay, [&](const TraceReplay &steps) {
        const auto made = steps.finish(title_of(invocation));
        if (const auto *refused = std::get_if<ReplayRefusal>(&made)) {
            return PageOrRefusal{{}, refused->message};
        }
        return PageOrRefusal{trace::replay_page(std::get<ReplayScript>(made)), std::nullopt};
    });
}

}  // namespace pellmar::tool
