// SPDX-License-Identifier: MIT
// pellmar-trace plot --steps: the picture of a run line by line.
#include "tool/one_pass_page.h"
#include "tool/verbs.h"
#include "trace/step_plot.h"

namespace pellmar::tool {

using trace::StepPlot;
using trace::StepPlotRefusal;

// One pass: the picture keeps only the lines it draws.
int step_plot_verb(const Invocation &invocation)
{
    StepPlot picture(invocation.config, invocation.window);
    return write_one_pass_page(invocation, picture, [](const StepPlot &drawing) {
        auto drawn = drawing.finish();
        if (const auto *refused = std::get_if<StepPlotRefusal>(&drawn)) {
            return PageOrRefusal{{}, refused->message};
        }
        return PageOrRefusal{std::move(std::get<std::string>(drawn)), std::nullopt};
    });
}

}  // namespace pellmar::tool
