// SPDX-License-Identifier: MIT
// The one pass of plot --steps and replay: a document made of the lines of
// a window, kept as the trace is read and written only once the whole
// trace has been found valid.
#ifndef PELLMAR_TOOL_ONE_PASS_PAGE_H
#define PELLMAR_TOOL_ONE_PASS_PAGE_H

#include "tool/diagnostics.h"
#include "tool/system_layer.h"
#include "tool/trace_input.h"
#include "tool/verbs.h"

#include <cstdio>
#include <optional>
#include <string>

namespace pellmar::tool {

// What the maker gives at the end: the document, or why there is none.
struct PageOrRefusal {
    std::string page;
    std::optional<std::string> refusal;  // what the window holds and how to narrow it
};

// Reads the trace into `maker` (a sink with no_line_note() and
// run_end_ms()), then writes what finish(maker) makes to the output.
template <typename Maker, typename Finish>
int write_one_pass_page(const Invocation &invocation, Maker &maker, Finish &&finish)
{
    OutputFile output(invocation.output_path);
    if (auto failed = output.open()) {
        return complain(*failed);
    }
    trace::Verdict verdict;
    note_terminal_input(invocation.input_path);
    if (auto failed = scan(invocation, verdict, maker)) {
        return complain(*failed);
    }
    if (auto status = end_if_invalid(verdict)) {
        return *status;
    }
    const PageOrRefusal made = finish(maker);
    if (made.refusal) {
        return complain(*made.refusal);
    }
    std::fwrite(made.page.data(), 1, made.page.size(), output.stream());
    if (auto failed = output.commit()) {
        return complain(*failed);
    }
    if (auto note = maker.no_line_note()) {
        if (trace::window_misses_run(invocation.window, maker.run_end_ms())) {
            note_missed_window(invocation.window, maker.run_end_ms());
        } else {
            complain(*note);
        }
    }
    return 0;
}

}  // namespace pellmar::tool

#endif
