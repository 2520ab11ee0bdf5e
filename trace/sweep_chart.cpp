// SPDX-License-Identifier: MIT
#include "trace/sweep_chart.h"

#include "common/run_numbers.h"
#include "trace/svg_text.h"
#include "trace/text_format.h"

#include <algorithm>
#include <cmath>
#include <functional>

namespace pellmar::trace {

namespace {

// Draws the results of a sweep as one SVG string with two panels, rates above and mean waits
// below. draw_sweep_chart first derives the scales from the rows: one Across shared by both
// panels, so that a value stands at the same x in each, and a Panel for each vertical scale. The
// helpers then turn values into pixels through these two and return fragments of markup, which are
// joined in painting order, later ones on top. Nothing is kept between calls.
constexpr double width = 860;
constexpr double height = 660;
constexpr double left = 90;
constexpr double right = 800;
constexpr double label_spacing = 40;  // px between the centres of two value labels

// Each colour serves a series and its legend entry, which are written separately in
// draw_sweep_chart and legend.
const char *const measured_colour = "#1f5fbf";
const char *const ideal_colour = "#333333";
const char *const room_colour = "#d95f02";
const char *const item_colour = "#7b3fa0";

// A panel's vertical extent, top to bottom in pixels.
struct Panel {
    double top;
    double bottom;
    double max_value;
    // Pixels grow downwards, so a larger value gets a smaller y: with top 110, bottom 370 and
    // max_value 50, 25 lands at 240. The clamp keeps values outside the range on the panel's edge.
    // max_value must be above zero, which most_of and headroom see to.
    double y(double value) const { return bottom - (bottom - top) * std::clamp(value / max_value, 0.0, 1.0); }
};

// The varied number across: its values, maybe on a log scale.
struct Across {
    double low;
    double high;
    bool logarithmic;
    double x(double value) const
    {
        // With a single value the span is zero and the division below impossible, so the point
        // goes to the middle.
        if (high <= low) {
            return (left + right) / 2;
        }
        const auto scale = [&](double v) { return logarithmic ? std::log10(v) : v; };
        // From 1 to 100 on a log scale, 10 is halfway, at 90 + 710 * 0.5 = 445; on a linear one it
        // would be at about 155, crowded to the left.
        return left + (right - left) * (scale(value) - scale(low)) / (scale(high) - scale(low));
    }
};

// The smallest of 1, 2, 5 times a power of ten that `most` / 5 fits under.
double tick_step(double most)
{
    if (most <= 0) {
        return 1;
    }
    const double rough = most / 5;
    // For most = 420, rough is 84 and power 10; 10, 20 and 50 are too small, so the factor 10
    // gives a step of 100. That makes about three to five steps up to `most`.
    const double power = std::pow(10.0, std::floor(std::log10(rough)));
    for (const double factor : {1.0, 2.0, 5.0, 10.0}) {
        if (factor * power >= rough) {
            return factor * power;
        }
    }
    // Reached only if rounding in log10 or pow leaves rough a little above 10 * power.
    return 10 * power;
}

// A tick's label, with as many decimals as its step needs.
std::string tick_text(double tick, double step)
{
    if (tick >= 10000) {
        return compact(tick);
    }
    // A step of 20 gives "40", a step of 0.5 gives "1.5" and a step of 0.05 gives "0.15".
    return format(step >= 1 ? "%.0f" : step >= 0.1 ? "%.1f" : "%.2f", tick);
}

std::string value_label(double value)
{
    // Up to six characters stay exact: 100000 is written out, 1000000 goes through compact.
    const std::string exact = format("%.0f", value);
    return exact.size() <= 6 ? exact : compact(value);
}


// Escapes `text` itself, so callers pass it plain; escaping it beforehand would show the entities.
// y is the text's baseline, which is why callers add a few pixels to centre it on a line.
std::string label(double x, double y, const std::string &text, const char *anchor, int size = 13)
{
    return format("<text x=\"%.1f\" y=\"%.1f\" font-size=\"%d\" text-anchor=\"%s\">%s</text>\n", x, y, size,
                  anchor, xml_escaped(text).c_str());
}

std::string unit_of(std::size_t varied)
{
    // Indexed like SweepOptions::varied, so the order must stay that of the six numbers on the
    // command line. at() throws for an index past the end.
    static constexpr std::array<const char *, 6> units{"items", "threads", "threads", "items", "ms", "ms"};
    return units.at(varied);
}

// The values that get a label, from the lowest, each at least
// `label_spacing` pixels from the one before; the highest always.
std::vector<double> labelled(std::vector<double> values, const Across &across)
{
    std::sort(values.begin(), values.end());
    std::vector<double> shown;
    for (const double value : values) {
        // Equal values are zero pixels apart, so duplicates get one label.
        if (shown.empty() || across.x(value) - across.x(shown.back()) >= label_spacing) {
            shown.push_back(value);
        }
    }
    if (!values.empty() && shown.back() != values.back()) {
        // The highest value replaces a label too close to it: values at x 90, 130 and 165 first
        // give 90 and 130, then 130 gives way and 90 and 165 remain. The lowest is never dropped,
        // because the size must be above one.
        if (shown.size() > 1 && across.x(values.back()) - across.x(shown.back()) < label_spacing) {
            shown.pop_back();
        }
        shown.push_back(values.back());
    }
    return shown;
}

// The axes, grid and tick labels of one panel.
std::string panel_axes(const Panel &panel, const Across &across, const std::vector<double> &values,
                       const std::string &y_title, bool x_labels)
{
    std::string svg;
    const double step = tick_step(panel.max_value);
    // The step is added up in floating point, so the last tick may come out slightly above
    // max_value; the small tolerance keeps the top grid line.
    for (double tick = 0; tick <= panel.max_value * 1.0001; tick += step) {
        const double y = panel.y(tick);
        svg += format("<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"#dddddd\"/>\n", left, y, right, y);
        svg += label(left - 6, y + 4, tick_text(tick, step), "end", 12);
    }
    // Every value gets a tick mark in both panels, even where its label is thinned out or x_labels
    // is false.
    for (const double value : values) {
        const double x = across.x(value);
        svg += format("<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"#000000\"/>\n", x, panel.bottom,
                      x, panel.bottom + 5);
    }
    if (x_labels) {
        for (const double value : labelled(values, across)) {
            svg += label(across.x(value), panel.bottom + 19, value_label(value), "middle", 12);
        }
    }
    // One path for both axes: down the left side from the top, then right along the bottom.
    svg += format("<path d=\"M %.1f %.1f V %.1f H %.1f\" fill=\"none\" stroke=\"#000000\"/>\n", left, panel.top,
                  panel.bottom, right);
    // The title is turned about its own position, so the same point appears both as x, y and as
    // the centre of the rotation.
    svg += format("<text x=\"%.1f\" y=\"%.1f\" font-size=\"13\" text-anchor=\"middle\" "
                  "transform=\"rotate(-90 %.1f %.1f)\">%s</text>\n",
                  left - 58, (panel.top + panel.bottom) / 2, left - 58, (panel.top + panel.bottom) / 2,
                  xml_escaped(y_title).c_str());
    return svg;
}

// `dash` is a whole attribute with its leading space, or empty for a solid line. Points are joined
// in the order given, without sorting.
std::string polyline(const std::vector<std::pair<double, double>> &points, const char *colour, const char *dash)
{
    std::string path;
    for (const auto &[x, y] : points) {
        path += format("%s%.1f %.1f", path.empty() ? "M " : " L ", x, y);
    }
    return format("<path d=\"%s\" fill=\"none\" stroke=\"%s\" stroke-width=\"2\"%s/>\n", path.c_str(), colour,
                  dash);
}

std::string marker(double x, double y, const char *colour, bool square)
{
    if (square) {
        // A rect is placed by its corner, so half its side is taken off to centre it on the point
        // as the circle is.
        return format("<rect x=\"%.1f\" y=\"%.1f\" width=\"8\" height=\"8\" fill=\"%s\"/>\n", x - 4, y - 4, colour);
    }
    return format("<circle cx=\"%.1f\" cy=\"%.1f\" r=\"4\" fill=\"%s\"/>\n", x, y, colour);
}

// One series: a line through `value(row)` with a marker at each row.
std::string series(const char *id, const std::vector<SweepRow> &rows, const Across &across, const Panel &panel,
                   const std::function<double(const SweepRow &)> &value, const char *colour, const char *dash,
                   bool square)
{
    std::vector<std::pair<double, double>> points;
    std::string marks;
    for (const SweepRow &row : rows) {
        points.emplace_back(across.x(row.value), panel.y(value(row)));
        marks += marker(points.back().first, points.back().second, colour, square);
    }
    // The markers are gathered apart and added after the line, so that they are painted over it.
    return format("<g id=\"%s\">\n", id) + polyline(points, colour, dash) + marks + "</g>\n";
}

std::string ranges(const std::vector<SweepRow> &rows, const Across &across, const Panel &panel)
{
    std::string svg;
    for (const SweepRow &row : rows) {
        const Spread spread = row.items_per_second();
        const double x = across.x(row.value);
        const double low = panel.y(spread.min);
        const double high = panel.y(spread.max);
        // A vertical stroke from minimum to maximum with a 10 px cap across each end. When both
        // are equal only a flat mark is left.
        svg += format("<path d=\"M %.1f %.1f V %.1f M %.1f %.1f H %.1f M %.1f %.1f H %.1f\" stroke=\"%s\" "
                      "stroke-width=\"1.5\" fill=\"none\"/>\n",
                      x, low, high, x - 5, low, x + 5, x - 5, high, x + 5, measured_colour);
    }
    return svg;
}

std::string legend_entry(double x, double y, const char *colour, const char *dash, bool square,
                         const std::string &text)
{
    return format("<path d=\"M %.1f %.1f H %.1f\" stroke=\"%s\" stroke-width=\"2\"%s/>\n", x, y, x + 28, colour,
                  dash) +
           marker(x + 14, y, colour, square) + label(x + 34, y + 4, text, "start", 12);
}

std::string legend(double top)
{
    // Line style and marker shape repeat the arguments of the matching series calls in
    // draw_sweep_chart; a change there must be made here too.
    return "<g id=\"legend\">\n" +
           legend_entry(left, top, measured_colour, "", false, "measured items/s (median, min-max)") +
           legend_entry(left + 300, top, ideal_colour, " stroke-dasharray=\"6 4\"", true, "ideal run items/s") +
           legend_entry(left, top + 20, room_colour, "", false, "producers' mean wait for room") +
           legend_entry(left + 300, top + 20, item_colour, "", true, "consumers' mean wait for an item") + "</g>\n";
}

double most_of(const std::vector<SweepRow> &rows, const std::function<double(const SweepRow &)> &value)
{
    double most = 0;
    for (const SweepRow &row : rows) {
        most = std::max(most, value(row));
    }
    // If there are no rows or nothing is above zero, 1 stands in, so that the scale never has a
    // zero maximum.
    return most > 0 ? most : 1;
}

// Rounded up to the next tick, so that the highest point sits inside.
double headroom(double most)
{
    const double step = tick_step(most * 1.05);
    // For most = 42, 5% more is 44.1, the step is 10 and the result 50. The panel's top is thus a
    // multiple of the step and gets its own grid line.
    return std::ceil(most * 1.05 / step) * step;
}

}  // namespace

std::string draw_sweep_chart(const SweepOptions &options, const std::vector<SweepRow> &rows)
{
    std::vector<double> values;
    values.reserve(rows.size());
    for (const SweepRow &row : rows) {
        values.push_back(row.value);
    }
    const auto [low, high] = std::minmax_element(values.begin(), values.end());
    // With no rows, low and high are end iterators and must not be read, hence the checks. The
    // comparison is strict: values from 1 to 10 stay linear, from 1 to 11 they turn logarithmic.
    const Across across{values.empty() ? 1 : *low, values.empty() ? 1 : *high,
                        !values.empty() && *high > 10 * *low};
    // The measured maximum counts here, not the median, because the min-max marks reach up to it.
    // The waits below are drawn as medians only, so their medians set the scale.
    const double rate_most = std::max(most_of(rows, [](const SweepRow &r) { return r.items_per_second().max; }),
                                      most_of(rows, [](const SweepRow &r) { return r.ideal_items_per_second; }));
    const double wait_most =
        std::max(most_of(rows, [](const SweepRow &r) { return r.wait_for_room_ms().median; }),
                 most_of(rows, [](const SweepRow &r) { return r.wait_for_item_ms().median; }));
    const Panel rates{110, 370, headroom(rate_most)};
    const Panel waits{420, 590, headroom(wait_most)};
    const std::string name = common::run_number_names.at(options.varied);

    std::string svg = format("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" height=\"%.0f\" "
                             "viewBox=\"0 0 %.0f %.0f\" font-family=\"sans-serif\">\n",
                             width, height, width, height);
    const std::string title = "pellmar-trace sweep " + sweep_numbers_text(options);
    svg += "<title>" + xml_escaped(title) + "</title>\n";
    svg += format("<rect width=\"%.0f\" height=\"%.0f\" fill=\"#ffffff\"/>\n", width, height);
    svg += label(width / 2, 26, title, "middle", 16);
    svg += label(width / 2, 44,
                 format("%d runs per value; %s axis%s", options.repeat, name.c_str(),
                        across.logarithmic ? " logarithmic" : ""),
                 "middle", 12);
    svg += legend(64);
    svg += "<g id=\"axes\">\n";
    svg += panel_axes(rates, across, values, "items per second", false);
    svg += panel_axes(waits, across, values, "mean wait (ms)", true);
    svg += label((left + right) / 2, height - 30, name + " (" + unit_of(options.varied) + ")", "middle", 14);
    svg += "</g>\n";
    // The ranges come before the median series, so that its line and markers lie on top of them.
    svg += "<g id=\"series-measured\">\n" + ranges(rows, across, rates) + "</g>\n";
    svg += series("series-measured-median", rows, across, rates,
                  [](const SweepRow &r) { return r.items_per_second().median; }, measured_colour, "", false);
    svg += series("series-ideal", rows, across, rates, [](const SweepRow &r) { return r.ideal_items_per_second; },
                  ideal_colour, " stroke-dasharray=\"6 4\"", true);
    svg += series("series-wait-room", rows, across, waits,
                  [](const SweepRow &r) { return r.wait_for_room_ms().median; }, room_colour, "", false);
    svg += series("series-wait-item", rows, across, waits,
                  [](const SweepRow &r) { return r.wait_for_item_ms().median; }, item_colour, "", true);
    return svg + "</svg>\n";
}

}  // namespace pellmar::trace
