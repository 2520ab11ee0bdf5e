// SPDX-License-Identifier: MIT
#include "trace/sweep_table.h"

#include "common/run_numbers.h"
#include "trace/text_format.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <functional>

namespace pellmar::trace {

namespace {

// Turns the summaries of a sweep's runs into a text table and a JSON document. Data flows one way:
// run_figures flattens a StatsReport into a RunFigures, the caller gathers these in a SweepRow per
// value, and the row's methods reduce one field over its runs to a Spread when a formatter asks.
// Both formatters write the sweep's numbers through sweep_numbers_text, and the table squeezes its
// figures through compact so that the columns hold their widths. Figures that a report lacks, and
// shares of a run with no duration, enter as 0 instead of being left out.
double share(int64_t part, int64_t whole)
{
    return whole > 0 ? static_cast<double>(part) / static_cast<double>(whole) : 0;
}

// Picks one figure from each run with `field` and hands the list to spread_of. The values are
// copied out first because spread_of sorts what it gets, while `runs` has to keep its order for
// the JSON output.
Spread spread_over(const std::vector<RunFigures> &runs, const std::function<double(const RunFigures &)> &field)
{
    std::vector<double> values;
    values.reserve(runs.size());
    for (const RunFigures &run : runs) {
        values.push_back(field(run));
    }
    return spread_of(std::move(values));
}

// "median min-max" in 17 columns: the median right-aligned in 5.
std::string spread_cell(const Spread &spread)
{
    // Two compact figures of at most 5 columns and the hyphen make 11, which is the width the
    // range is padded to below.
    const std::string range = compact(spread.min) + "-" + compact(spread.max);
    return format("%5s %-11s", compact(spread.median).c_str(), range.c_str());
}

// Shows a value exactly up to 6 characters, so 200000 stays as it is, and shortens longer ones:
// 1234567 becomes 1.2M. Either way it fits the table's first column of 8.
std::string value_text(int32_t value)
{
    const std::string exact = std::to_string(value);
    return exact.size() <= 6 ? exact : compact(value);
}

std::string json_spread(const Spread &spread)
{
    return format("{\"median\": %.3f, \"min\": %.3f, \"max\": %.3f}", spread.median, spread.min, spread.max);
}

std::string json_string(const std::string &text)
{
    std::string quoted = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            quoted += '\\';
            // The comparison that follows needs the unsigned cast: where char is signed, a byte of
            // 0x80 or more would be negative and be taken for a control character.
            quoted += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            quoted += format("\\u%04x", static_cast<unsigned>(c));
        } else {
            quoted += c;
        }
    }
    return quoted + "\"";
}

// Writes one run as a JSON object. The object opened in the format string is closed only after the
// trace path, which is appended separately because it is either a quoted string or a bare null
// when no trace was kept.
std::string json_run(const RunFigures &run)
{
    return format("{\"repeat\": %d, \"duration_ms\": %" PRId64
                  ", \"items_per_second\": %.3f, \"wait_for_room_ms\": %.3f, \"wait_for_item_ms\": %.3f, "
                  "\"share_full\": %.4f, \"share_empty\": %.4f, \"ratio_to_ideal\": %.4f, \"trace\": ",
                  run.repeat, run.duration_ms, run.items_per_second, run.wait_for_room_ms, run.wait_for_item_ms,
                  run.share_full, run.share_empty, run.ratio_to_ideal) +
           (run.trace_path.empty() ? std::string("null") : json_string(run.trace_path)) + "}";
}

// Writes one value's row: its ideal figures, a spread for each measured figure, then the runs
// behind them. The spreads are worked out from row.runs here, so they agree with the list that
// follows; a row without runs gives zero spreads and an empty list.
std::string json_row(const SweepRow &row)
{
    std::string text = format("{\"value\": %d, \"ideal_duration_ms\": %" PRId64 ", \"ideal_items_per_second\": %.3f",
                              row.value, row.ideal_duration_ms, row.ideal_items_per_second);
    text += ", \"duration_ms\": " + json_spread(row.duration_ms());
    text += ", \"items_per_second\": " + json_spread(row.items_per_second());
    text += ", \"wait_for_room_ms\": " + json_spread(row.wait_for_room_ms());
    text += ", \"wait_for_item_ms\": " + json_spread(row.wait_for_item_ms());
    text += ", \"share_full\": " + json_spread(row.share_full());
    text += ", \"share_empty\": " + json_spread(row.share_empty());
    text += ", \"ratio_to_ideal\": " + json_spread(row.ratio_to_ideal());
    text += ", \"runs\": [";
    for (std::size_t i = 0; i < row.runs.size(); ++i) {
        text += (i == 0 ? "" : ", ") + json_run(row.runs[i]);
    }
    return text + "]}";
}

}  // namespace

// Reduces a report to the figures a sweep compares. The results are plain numbers, so a rate or
// ratio that the report lacks becomes 0 and counts as 0 in the row's medians and minimums.
RunFigures run_figures(const StatsReport &report, int32_t repeat, std::string trace_path)
{
    RunFigures run;
    run.repeat = repeat;
    run.duration_ms = report.duration_ms;
    run.items_per_second = report.items_per_second.value_or(0);
    run.wait_for_room_ms = report.producers.wait_mean_ms;
    run.wait_for_item_ms = report.consumers.wait_mean_ms;
    run.share_full = share(report.ms_full, report.duration_ms);
    run.share_empty = share(report.ms_empty, report.duration_ms);
    // Two things can be absent, the ideal itself and its ratio, so both are tested before the
    // value is read.
    run.ratio_to_ideal = report.ideal && report.ideal->ratio_to_ideal ? *report.ideal->ratio_to_ideal : 0;
    run.trace_path = std::move(trace_path);
    return run;
}

// Takes its list by value because it sorts it; the ends of the sorted list are then the minimum
// and maximum. An empty list gives all zeros. No value may be NaN, which std::sort cannot order.
Spread spread_of(std::vector<double> values)
{
    if (values.empty()) {
        return {};
    }
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    // An even count has no middle element, so the two around the middle are averaged: 1, 2, 4, 8
    // gives (2 + 4) / 2 = 3, while 1, 2, 8 gives 2.
    const double median = values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
    return {median, values.front(), values.back()};
}

// Like the six methods below, this computes its spread anew from `runs` on each call. Nothing is
// cached, so runs may be added between calls.
Spread SweepRow::duration_ms() const
{
    return spread_over(runs, [](const RunFigures &run) { return static_cast<double>(run.duration_ms); });
}
Spread SweepRow::items_per_second() const
{
    return spread_over(runs, [](const RunFigures &run) { return run.items_per_second; });
}
Spread SweepRow::wait_for_room_ms() const
{
    return spread_over(runs, [](const RunFigures &run) { return run.wait_for_room_ms; });
}
Spread SweepRow::wait_for_item_ms() const
{
    return spread_over(runs, [](const RunFigures &run) { return run.wait_for_item_ms; });
}
Spread SweepRow::share_full() const
{
    return spread_over(runs, [](const RunFigures &run) { return run.share_full; });
}
Spread SweepRow::share_empty() const
{
    return spread_over(runs, [](const RunFigures &run) { return run.share_empty; });
}
Spread SweepRow::ratio_to_ideal() const
{
    return spread_over(runs, [](const RunFigures &run) { return run.ratio_to_ideal; });
}

// Picks the number of decimals by size so that a non-negative figure stays narrow: 1.234 gives
// 1.23, 45.61 gives 45.6, 12345 gives 12.3k. Infinity and NaN become a hyphen.
std::string compact(double value)
{
    if (!std::isfinite(value)) {
        return "-";
    }
    const double size = std::fabs(value);
    // The limits sit where rounding would add a digit, not at round numbers: 9.996 with two
    // decimals would print as 10.00, so it goes on to the next case and prints as 10.0. The limits
    // 99.95 and 9999.5 work the same way.
    if (size < 9.995) {
        return format("%.2f", value);
    }
    if (size < 99.95) {
        return format("%.1f", value);
    }
    if (size < 9999.5) {
        return format("%.0f", value);
    }
    static constexpr std::array<std::pair<double, char>, 4> scales{
        {{1e3, 'k'}, {1e6, 'M'}, {1e9, 'G'}, {1e12, 'T'}}};
    for (std::size_t i = 0; i < scales.size(); ++i) {
        const double scaled = value / scales[i].first;
        // A scale is taken once the figure rounds to at most three digits before the point: 999600
        // is 999.6 in thousands, too large, so it moves on and prints as 1.0M. The last scale
        // takes whatever is left, so 5e15 prints as 5000T.
        if (std::fabs(scaled) < 999.5 || i + 1 == scales.size()) {
            return format(std::fabs(scaled) < 99.95 ? "%.1f%c" : "%.0f%c", scaled, scales[i].second);
        }
    }
    return "-";
}

std::string sweep_numbers_text(const SweepOptions &options)
{
    std::vector<std::string> words = common::run_number_words(options.base);
    std::string list;
    for (const int32_t value : options.values) {
        // Appended piece by piece: GCC 12 at -O2 takes "," + a temporary
        // for an overlapping copy (-Wrestrict).
        if (!list.empty()) {
            list += ',';
        }
        list += std::to_string(value);
    }
    // With a single value the loop adds no comma, so one is put after it: a lone 4 becomes "4,".
    if (options.values.size() == 1) {
        list += ',';  // a list still, as it was typed
    }
    // The list takes the place of the varied number's own word. at() throws if `varied` is no
    // index into the words.
    words.at(options.varied) = list;
    return common::joined_by_spaces(words);
}

std::string format_sweep_table(const SweepOptions &options, const std::vector<SweepRow> &rows)
{
    std::string numbers = sweep_numbers_text(options);
    // Keeps the heading short when many values are swept: 47 characters and three dots make
    // exactly 50.
    if (numbers.size() > 50) {
        numbers.replace(47, std::string::npos, "...");
    }
    std::string text =
        format("sweep %s: %s, %s each\n", numbers.c_str(), common::run_number_names.at(options.varied),
               counted(static_cast<unsigned long long>(options.repeat), "run", "runs").c_str());
    // The two heading lines and the rows share one set of widths, which add up to 80 columns; a
    // change to one format needs the same change in the others. "wait ms" is 11 wide because it
    // spans the room and item columns, 5 each, and the space between them.
    text += format("%8s  %-17s %-17s %-11s %4s %5s %5s %5s\n", "", "duration ms", "items/s", "wait ms", "full",
                   "empty", "ideal", "x");
    text += format("%8s  %-17s %-17s %5s %5s %4s %5s %5s %5s\n", "value", "median min-max", "median min-max",
                   "room", "item", "%", "%", "ms", "ideal");
    // The waits, shares and ratio show only their medians, as there is no room for ranges; those
    // are in the JSON. Shares are fractions from 0 to 1, hence the factor of 100.
    for (const SweepRow &row : rows) {
        text += format("%8s  %s %s %5s %5s %4.0f %5.0f %5s %5s\n", value_text(row.value).c_str(),
                       spread_cell(row.duration_ms()).c_str(), spread_cell(row.items_per_second()).c_str(),
                       compact(row.wait_for_room_ms().median).c_str(), compact(row.wait_for_item_ms().median).c_str(),
                       100 * row.share_full().median, 100 * row.share_empty().median,
                       compact(static_cast<double>(row.ideal_duration_ms)).c_str(),
                       compact(row.ratio_to_ideal().median).c_str());
    }
    return text;
}

// Lists the values asked for apart from the rows, so that when `complete` is false a reader can
// tell which values have no row.
std::string format_sweep_json(const SweepOptions &options, const std::vector<SweepRow> &rows, bool complete)
{
    std::string text = "{\"numbers\": " + json_string(sweep_numbers_text(options));
    text += format(", \"varied\": \"%s\", \"repeat\": %d, \"complete\": %s, \"values\": [",
                   common::run_number_names.at(options.varied), options.repeat, complete ? "true" : "false");
    for (std::size_t i = 0; i < options.values.size(); ++i) {
        text += format("%s%d", i == 0 ? "" : ", ", options.values[i]);
    }
    text += "], \"rows\": [";
    for (std::size_t i = 0; i < rows.size(); ++i) {
        text += (i == 0 ? "" : ", ") + json_row(rows[i]);
    }
    return text + "]}\n";
}

}  // namespace pellmar::trace
