// SPDX-License-Identifier: MIT
#include "tool/live_output.h"

#include "trace/ideal_figures.h"

#include <algorithm>

namespace pellmar::tool {

using trace::role_bound_items_per_second;
using trace::RunConfig;

double bound_lines_per_second(const RunConfig &config)
{
    // The slower role sets the pace: with bounds of 300 and 200 items a second, the result is 4 *
    // 200 = 800 lines.
    const double items_per_second =
        std::min(role_bound_items_per_second(config.num_producers, config.max_producer_delay),
                 role_bound_items_per_second(config.num_consumers, config.max_consumer_delay));
    return 4 * items_per_second;
}

bool choose_live(const RunConfig &config, std::optional<bool> asked)
{
    // The limit itself counts as live: 250 items a second give exactly 1000 lines.
    return asked.value_or(bound_lines_per_second(config) <= live_lines_per_second);
}

std::string_view buffering_word(bool live)
{
    return live ? "live" : "block-buffered";
}

}  // namespace pellmar::tool
