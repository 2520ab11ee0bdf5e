// SPDX-License-Identifier: MIT
#include "trace/ideal_figures.h"

#include "trace/ideal_run.h"
#include "trace/text_format.h"

#include <cinttypes>
#include <utility>
#include <vector>

namespace pellmar::trace {

namespace {

// Compares a run with its simulated ideal and with the throughput each role's delays allow, then
// renders the result as summary text or JSON members. ideal_figures does all the calculation and
// fills an IdealFigures. The two formatters read that and share bottleneck, so both outputs name
// the same side.
constexpr std::size_t line_width = 80;
// Twelve blanks, as wide as the "bound       " head, so wrapped parts line up under the first.
constexpr const char *indent = "            ";

std::string rate_text(double items_per_second)
{
    return format("%.0f", items_per_second);
}

// `parts` after `head`, separated by spaces, wrapped under the head's
// indent so that no line passes 80 columns.
std::string wrapped(std::string head, const std::vector<std::string> &parts)
{
    std::string text;
    std::string line = std::move(head);
    bool line_has_part = false;
    for (const std::string &part : parts) {
        // The 1 is the separating space. A line without a part accepts one of any length, so the
        // head never stands alone when there are parts.
        if (line_has_part && line.size() + 1 + part.size() > line_width) {
            text += line + "\n";
            line = indent;
            line_has_part = false;
        }
        line += (line_has_part ? " " : "") + part;
        line_has_part = true;
    }
    return text + line + "\n";
}

}  // namespace

// Four workers with delays of 1..99 ms average 50 ms an item, which gives 4 * 1000 / 50 = 80 items
// a second.
double role_bound_items_per_second(int32_t workers, int32_t bound_ms)
{
    const double mean_delay_ms = (static_cast<double>(bound_ms) + 1.0) / 2.0;
    return static_cast<double>(workers) * 1000.0 / mean_delay_ms;
}

IdealFigures ideal_figures(const RunConfig &config, int64_t run_duration_ms,
                           std::optional<double> run_items_per_second)
{
    IdealFigures figures;
    figures.ideal_duration_ms = ideal_duration_ms(config);
    // A run without items has an ideal of 0 ms; the ratio then stays empty instead of dividing by
    // zero.
    if (figures.ideal_duration_ms > 0) {
        figures.ratio_to_ideal =
            static_cast<double>(run_duration_ms) / static_cast<double>(figures.ideal_duration_ms);
    }
    figures.producers_items_per_second =
        role_bound_items_per_second(config.num_producers, config.max_producer_delay);
    figures.consumers_items_per_second =
        role_bound_items_per_second(config.num_consumers, config.max_consumer_delay);
    figures.run_items_per_second = run_items_per_second;
    return figures;
}

const char *bottleneck(const IdealFigures &figures)
{
    // Compares the unrounded rates, so two bounds that print alike can still name a side.
    if (figures.producers_items_per_second < figures.consumers_items_per_second) {
        return "producers";
    }
    return figures.consumers_items_per_second < figures.producers_items_per_second ? "consumers" : "neither";
}

std::string format_ideal_text(const IdealFigures &figures)
{
    std::string text = format("ideal       %" PRId64 " ms", figures.ideal_duration_ms);
    text += figures.ratio_to_ideal ? format("; this run %.2f x ideal\n", *figures.ratio_to_ideal)
                                   : std::string("\n");
    const std::string producers = rate_text(figures.producers_items_per_second);
    const std::string consumers = rate_text(figures.consumers_items_per_second);
    const std::string side = bottleneck(figures);
    std::vector<std::string> parts;
    // These literals must match what bottleneck returns; any other text falls through to the
    // consumers' wording.
    if (side == "neither") {
        parts = {"producers and consumers", "alike bound it at " + producers + " items/s;"};
    } else {
        const bool producers_bound = side == "producers";
        // Each part is a phrase that wrapped keeps whole, so lines break between phrases and not
        // inside them.
        parts = {side + " bound it at " + (producers_bound ? producers : consumers) + " items/s;",
                 (producers_bound ? "consumers could do " + consumers : "producers could do " + producers) +
                     ";"};
    }
    parts.push_back("this run " +
                    (figures.run_items_per_second ? rate_text(*figures.run_items_per_second) : std::string("-")));
    return text + wrapped("bound       ", parts);
}

std::string format_ideal_json(const IdealFigures &figures)
{
    // Starts with a comma, so the caller must already have written a member of the same object.
    std::string text = format(", \"ideal_duration_ms\": %" PRId64 ", \"ratio_to_ideal\": ", figures.ideal_duration_ms);
    // A missing ratio becomes null, which keeps the key present; the text form leaves the ratio
    // out.
    text += figures.ratio_to_ideal ? format("%.3f", *figures.ratio_to_ideal) : std::string("null");
    text += format(", \"bound\": {\"producers_items_per_second\": %.3f, \"consumers_items_per_second\": %.3f, "
                   "\"bottleneck\": \"%s\"}",
                   figures.producers_items_per_second, figures.consumers_items_per_second, bottleneck(figures));
    return text;
}

}  // namespace pellmar::trace
