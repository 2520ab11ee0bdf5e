// SPDX-License-Identifier: MIT
// pellmar-trace plot --steps: the picture of a run line by line.
#include "tool/diagnostics.h"
#include "tool/system_layer.h"
#include "tool/trace_input.h"
#include "tool/verbs.h"
#include "trace/step_plot.h"

#include <cstdio>

namespace pellmar::tool {

using trace::StepPlot;
using trace::StepPlotRefusal;
using trace::Verdict;
using trace::window_misses_run;

// One pass: the picture keeps only the lines it draws. The picture is put
// in place only once the whole trace has been found valid.
int step_plot_verb(const Invocation &invocation)
{
    OutputFile output(invocation.output_path);
    if (auto failed = output.open()) {
        return complain(*failed);
    }
    StepPlot picture(invocation.config, invocation.window);
    Verdict verdict;
    note_terminal_input(invocation.input_path);
    if (auto failed = scan(invocation, verdict, picture)) {
        return complain(*failed);
    }
    if (auto status = end_if_invalid(verdict)) {
        return *status;
    }
    const auto drawn = picture.finish();
    if (const auto *refused = std::get_if<StepPlotRefusal>(&drawn)) {
        return complain(refused->message);
    }
    const std::string &svg = std::get<std::string>(drawn);
    std::fwrite(svg.data(), 1, svg.size(), output.stream());
    if (auto failed = output.commit()) {
        return complain(*failed);
    }
    if (auto note = picture.no_line_note()) {
        if (window_misses_run(invocation.window, picture.run_end_ms())) {
            note_missed_window(invocation.window, picture.run_end_ms());
        } else {
            complain(*note);
        }
    }
    return 0;
}

}  // namespace pellmar::tool
