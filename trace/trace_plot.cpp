// SPDX-License-Identifier: MIT
#include "trace/trace_plot.h"

#include "trace/lane_items.h"
#include "trace/plot_binning.h"
#include "trace/svg_text.h"
#include "trace/text_format.h"
#include "trace/trace_check.h"
#include "trace/trace_reader.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <memory>

namespace pellmar::trace {

namespace {

// Geometry, in pixels.
constexpr int picture_width = 1000;
// Leaves a margin for the lane and count labels, which end a few pixels left of this edge.
constexpr int plot_left = 130;
// Must divide evenly by lane_column_width, or the lanes would end short of the count plot: 840 / 2
// gives 420 lane columns.
constexpr int plot_width = 840;
constexpr int count_top = 76;
constexpr int count_height = 170;
// The 50 pixels between the plots hold the count's time axis, whose title sits 32 below the plot,
// and the note on grouped lanes, 8 above the first lane: with these numbers, 278 and 288, before
// the lanes start at 296.
constexpr int lanes_top = count_top + count_height + 50;
constexpr int picture_centre = picture_width / 2;
constexpr int plot_centre = plot_left + plot_width / 2;
constexpr int count_middle = count_top + count_height / 2;
// Lanes are grouped only past this many: below it each is tall enough for
// its label.
constexpr int most_lanes = 128;
constexpr int lane_column_width = 2;  // lanes are drawn at half the count line's resolution
constexpr int lane_columns = plot_width / lane_column_width;
// item_end_ticks uses an index into LaneBins::item_ends directly as a pixel offset, which holds
// only while each lane column has as many end slots as it has pixels.
static_assert(LaneBins::item_end_resolution == lane_column_width);
// Past this many stretches of colour the lanes are drawn as one path per
// state and shade, without a title on each, to keep the picture small.
constexpr std::size_t most_titled_runs = 4000;

// Indexed by LaneState and used as CSS classes, so the order must follow the enum and the names
// must match the style rules in svg_head.
constexpr std::array<const char *, lane_state_count> state_class{"busy", "wait", "start"};

int lane_height_for(int lanes)
{
    // Up to 16 lanes take 15 pixels each with the gap, and more take 11, so 128 lanes are 1408
    // pixels tall.
    return lanes <= 16 ? 14 : 10;
}

// The top edge of a lane, with one pixel left free between neighbours. Passing the number of lanes
// gives the place just below the last one, where the time axis and the picture's height are taken
// from.
int lane_y(int lane, int lane_height)
{
    return lanes_top + lane * (lane_height + 1);
}

// "producer 3", or "producers 0-15" for a group.
std::string lane_name(const LaneLayout &layout, int lane)
{
    const int64_t first = layout.first_id(lane);
    // The last id is inclusive, hence the + 1: ids 0 to 15 are 16 workers.
    return worker_name(layout.holds_producers(lane), first, layout.last_id(lane) - first + 1);
}

// A time for a title: whole ms when a column spans one or more.
std::string ms_text(double ms, double ms_per_column)
{
    // Callers that want whole milliseconds whatever the resolution pass 1 as ms_per_column. With
    // columns of 0.5 ms, a time of 12.5 is written with its decimal.
    return ms_per_column >= 1 ? format("%lld", static_cast<long long>(whole_ms(ms))) : format("%.1f", ms);
}

// A run of equal columns in one lane: one rectangle of one colour and shade.
struct LaneRun {
    int lane;
    // Counted in lane columns, not pixels: the drawing code multiplies by lane_column_width.
    int first_column;
    int end_column;  // one past the last
    // The quarters must be 1 to 4 here, as grouped_runs uses quarters - 1 as an index into four
    // shades.
    LaneColumn shown;
};

// Merges neighbouring columns that look the same. If columns 3 to 5 are busy at full shade and
// column 6 is waiting, the change at 6 closes the run {3, 6} and opens the next at 6. Columns with
// nothing to show yield no run.
std::vector<LaneRun> lane_runs(const LaneBins &bins, int lanes)
{
    std::vector<LaneRun> runs;
    for (int lane = 0; lane < lanes; ++lane) {
        std::optional<LaneColumn> run;
        int run_start = 0;
        // Goes one past the last column, which counts as blank, so that a run reaching the right
        // edge is closed by the same code as the others.
        for (int column = 0; column <= lane_columns; ++column) {
            const auto shown = column < lane_columns ? bins.shown(lane, column) : std::nullopt;
            // Once both are known to be present or both absent, testing `shown` alone is enough
            // before reading through either of them.
            const bool same = shown.has_value() == run.has_value() &&
                              (!shown || (shown->state == run->state && shown->quarters == run->quarters));
            if (same) {
                continue;
            }
            if (run) {
                runs.push_back({lane, run_start, column, *run});
            }
            run = shown;
            run_start = column;
        }
    }
    return runs;
}

// Turns a lane's quarters into its shade: 3 gives "0.75" and 4 gives a solid "1.00".
std::string fill_opacity(int quarters)
{
    return format("%.2f", quarters / 4.0);
}

std::string titled_runs(const std::vector<LaneRun> &runs, const LaneLayout &layout,
                        const TimeColumns &columns, const LaneItems &items, int lane_height)
{
    std::string svg;
    const double per_column = columns.ms_per_column();
    for (const LaneRun &run : runs) {
        const auto state = static_cast<std::size_t>(run.shown.state);
        // A run from column 10 to 13 starts at pixel 130 + 20 = 150 and is 6 wide.
        const int x = plot_left + run.first_column * lane_column_width;
        const int width = (run.end_column - run.first_column) * lane_column_width;
        const auto shown_items = items.items(run.lane, run.shown.state, run.first_column, run.end_column);
        // Since end_column is one past the run, the start of that column is the time at which the
        // run ends.
        std::string title = lane_name(layout, run.lane) + ": " +
                            lane_state_words(layout.holds_producers(run.lane), run.shown.state, shown_items) +
                            ", " + ms_text(columns.column_start(run.first_column), per_column) + "-" +
                            ms_text(columns.column_start(run.end_column), per_column) + " ms";
        // A lane of one worker has no share to tell, so the quarters are put into words for groups
        // alone.
        if (layout.group > 1) {
            title += format(" (about %d in 4 of them)", run.shown.quarters);
        }
        svg += format("<rect class=\"%s\" fill-opacity=\"%s\" x=\"%d\" y=\"%d\" width=\"%d\" height=\"%d\">",
                      state_class[state], fill_opacity(run.shown.quarters).c_str(), x,
                      lane_y(run.lane, lane_height), width, lane_height) +
               svg_title(title) + "</rect>\n";
    }
    return svg;
}

// One path per state and shade, each run one rectangle of it.
std::string grouped_runs(const std::vector<LaneRun> &runs, int lane_height)
{
    // Indexed by state, then by quarters - 1. Gathering the rectangles this way leaves at most
    // four paths per state however many runs there are.
    std::array<std::array<RectanglePath, 4>, lane_state_count> paths;
    for (const LaneRun &run : runs) {
        paths[static_cast<std::size_t>(run.shown.state)][static_cast<std::size_t>(run.shown.quarters - 1)]
            .add(plot_left + run.first_column * lane_column_width, lane_y(run.lane, lane_height),
                 (run.end_column - run.first_column) * lane_column_width, lane_height);
    }
    std::string svg;
    for (std::size_t state = 0; state < lane_state_count; ++state) {
        for (std::size_t shade = 0; shade < paths[state].size(); ++shade) {
            // A shade that no run used gets no element, and shade + 1 turns the index back into
            // quarters.
            if (!paths[state][shade].empty()) {
                svg += format("<path class=\"%s\" fill-opacity=\"%s\" d=\"", state_class[state],
                              fill_opacity(static_cast<int>(shade) + 1).c_str()) +
                       paths[state][shade].d() + "\"/>\n";
            }
        }
    }
    return svg;
}

// Under each lane, an invisible band whose title sums the lane up.
std::string lane_summaries(const LaneBins &bins, const LaneLayout &layout, const TimeColumns &columns,
                           int lane_height)
{
    std::string svg;
    for (int lane = 0; lane < layout.lanes(); ++lane) {
        // Each state's mean share over the whole window. A worker fully busy in 210 of the 420
        // columns and idle in the rest shows 50% busy; columns without any share still count in
        // the divisor.
        std::array<double, lane_state_count> total{};
        for (int column = 0; column < lane_columns; ++column) {
            const auto shares = bins.shares(lane, column);
            for (std::size_t state = 0; state < total.size(); ++state) {
                total[state] += shares[state] / lane_columns;
            }
        }
        const bool producers = layout.holds_producers(lane);
        std::string title = lane_name(layout, lane) + ":";
        // A producer has no start delay.
        const std::size_t states = producers ? total.size() - 1 : total.size();
        // Leaving out the last entry drops the start delay, so this relies on that state being the
        // last of the enum.
        for (std::size_t state = 0; state < states; ++state) {
            title += format(" %s %.0f%%%s",
                            lane_state_words(producers, static_cast<LaneState>(state), std::nullopt).c_str(),
                            100 * total[state], state + 1 < states ? "," : "");
        }
        title += " of " + ms_text(columns.from_ms(), 1) + "-" + ms_text(columns.to_ms(), 1) + " ms";
        // The hover class has a fill of zero opacity rather than no fill, because a shape with no
        // fill would not react to the pointer and its title would never show.
        svg += format("<rect class=\"hover\" x=\"%d\" y=\"%d\" width=\"%d\" height=\"%d\">", plot_left,
                      lane_y(lane, lane_height), plot_width, lane_height) +
               svg_title(title) + "</rect>\n";
    }
    return svg;
}

// A thin white tick where a worker finished an item, wherever the next
// tick is at least a pixel away, so that back-to-back items stay apart.
std::string item_end_ticks(const LaneBins &bins, const LaneLayout &layout, int lane_height, bool &any)
{
    // Ends at pixels 10, 11 and 15 give one tick, at 15: the first two touch and would merge into
    // a white block. `any` tells the caller whether a tick was drawn, so that the legend explains
    // ticks only when there are some.
    RectanglePath ticks;
    for (int lane = 0; lane < layout.lanes(); ++lane) {
        const std::vector<bool> &ends = bins.item_ends(lane);
        for (std::size_t x = 0; x < ends.size(); ++x) {
            // The tests on x come first so that the neighbours are not read outside the vector at
            // either edge.
            const bool alone = ends[x] && (x == 0 || !ends[x - 1]) && (x + 1 == ends.size() || !ends[x + 1]);
            if (alone) {
                ticks.add(plot_left + static_cast<int>(x), lane_y(lane, lane_height), 1, lane_height);
            }
        }
    }
    any = !ticks.empty();
    return any ? "<path class=\"item-end\" d=\"" + ticks.d() + "\"/>\n" : std::string();
}

std::string lane_labels(const LaneLayout &layout, int lane_height)
{
    std::string svg;
    for (int lane = 0; lane < layout.lanes(); ++lane) {
        // The text's baseline is one pixel above the lane's bottom edge, and the "lane" class
        // makes the label end, not begin, at the given x.
        const int y = lane_y(lane, lane_height) + lane_height - 1;
        svg += svg_text(plot_left - 6, y, "lane", lane_name(layout, lane)) + "\n";
    }
    return svg;
}

// Draws the axis at height y, with ticks below it and the title 32 pixels down. Both plots use it
// with the same columns, so a time has the same x in each.
std::string time_axis(int y, const TimeColumns &columns)
{
    std::string svg = svg_line(plot_left, y, plot_left + plot_width, y, "axis") + "\n";
    const double span = columns.to_ms() - columns.from_ms();
    for (const int64_t tick : round_ticks(columns.from_ms(), columns.to_ms(), 8)) {
        // Maps a time linearly to pixels: in a window from 0 to 1000 ms, a tick at 250 falls at
        // 130 + 0.25 * 840 = 340.
        const double x = plot_left + (static_cast<double>(tick) - columns.from_ms()) / span * plot_width;
        svg += svg_line(x, y, x, y + 4, "axis") +
               svg_text(x, y + 16, "tick", format("%lld", static_cast<long long>(tick))) + "\n";
    }
    return svg + svg_text(plot_centre, y + 32, "tick", "time (ms)") + "\n";
}

// The count's scale: up to the capacity, unless the buffer never came near
// it, in which case the capacity line is left off the scale.
int32_t count_scale_top(const PlotSurvey &survey, const std::optional<RunConfig> &config)
{
    // The capacity stays on the scale while the highest count reaches a quarter of it. With
    // capacity 10, a highest count of 3 gives a scale up to 10, while 2 gives a scale up to 2. The
    // product is taken in 64 bits because four times a large count may not fit in 32.
    const bool capacity_on_scale = config && config->buffer_size <= 4 * int64_t{survey.highest};
    return capacity_on_scale ? config->buffer_size : survey.highest;
}

double count_y(int32_t count, int32_t scale_top)
{
    // SVG's y grows downwards, so a count of 0 lies on the bottom edge at 246 and scale_top on the
    // top edge at 76. The cast keeps the division from being done in integers.
    return count_top + count_height - static_cast<double>(count) * count_height / scale_top;
}

// The count's axis with round ticks from 0 to its top, and the capacity.
std::string count_scale(int32_t scale_top, const std::optional<RunConfig> &config)
{
    std::string svg = svg_text(plot_left - 24, count_middle, "lane", "count") + "\n";
    svg += svg_line(plot_left, count_top, plot_left, count_top + count_height, "axis") + "\n";
    for (const int64_t tick : round_ticks(0, scale_top, 5)) {
        const double y = count_y(static_cast<int32_t>(tick), scale_top);
        svg += svg_line(plot_left - 3, y, plot_left, y, "axis") +
               svg_text(plot_left - 6, y + 4, "lane", format("%lld", static_cast<long long>(tick))) + "\n";
    }
    // When the scale ends at the capacity, the capacity's height is count_top itself, so its
    // dashed line needs no call to count_y.
    if (config && scale_top == config->buffer_size) {
        svg += svg_line(plot_left, count_top, plot_left + plot_width, count_top, "capacity") +
               svg_text(plot_left + plot_width, count_top - 4, "lane",
                        format("capacity %d", config->buffer_size)) +
               "\n";
    } else if (config) {
        // The capacity lies above the plot, so it is told in words and no line is drawn.
        svg += svg_text(plot_left + plot_width, count_top - 4, "lane",
                        format("capacity %d (off scale)", config->buffer_size)) +
               "\n";
    }
    return svg;
}

// A step line through the count, one column per pixel: within a column it
// rises to the column's highest and falls to its lowest, so no spike is lost.
std::string count_path(const std::vector<CountBins::Column> &columns, int32_t opening, int32_t scale_top)
{
    // Starts at the count in force when the window opens, so the line is right before the first
    // change inside the window.
    std::string d = format("M%d %.1f", plot_left, count_y(opening, scale_top));
    for (std::size_t i = 0; i < columns.size(); ++i) {
        const CountBins::Column &column = columns[i];
        // A column without a change adds nothing: the next horizontal step, or the closing one,
        // runs across it at the level already reached.
        if (column.moved) {
            d +=
                format("H%dV%.1fV%.1fV%.1f", plot_left + static_cast<int>(i), count_y(column.high, scale_top),
                       count_y(column.low, scale_top), count_y(column.last, scale_top));
        }
    }
    return d + format("H%d", plot_left + plot_width);
}

// Through each pixel's time-weighted mean: the level within a solid band.
std::string mean_path(const std::vector<CountBins::Column> &columns, int32_t scale_top)
{
    // Repeats the formula of count_y because a mean may be a fraction, which that function's
    // integer parameter would cut off.
    std::string d;
    for (std::size_t i = 0; i < columns.size(); ++i) {
        d += format("%s%d %.1f", i == 0 ? "M" : "L", plot_left + static_cast<int>(i),
                    count_top + count_height - columns[i].mean * count_height / scale_top);
    }
    return d;
}

std::string svg_head(int height)
{
    // The class names here are the ones the drawing functions write, so a renamed class must
    // change in both places. The line classes set fill:none because SVG would otherwise fill the
    // paths in black.
    std::string svg = svg_open(picture_width, height);
    svg +=
        "<style>text{font-family:sans-serif;font-size:11px;fill:#222}.title{font-size:15px;text-anchor:"
        "middle}"
        ".tick{text-anchor:middle}.lane{text-anchor:end;font-size:9px}.axis{stroke:#444;stroke-width:1}"
        ".count{fill:none;stroke:#1f5fa8;stroke-width:1.2}.envelope{fill:none;stroke:#9cc0e8;stroke-width:1}"
        ".mean{fill:none;stroke:#0d3b73;stroke-width:1.5}.capacity{stroke:#c0392b;stroke-dasharray:5 3}"
        ".busy{fill:#3a7bd5}.wait{fill:#e67e22}.start{fill:#bbbbbb}.hover{fill:#fff;fill-opacity:0}"
        ".item-end{fill:#fff}</style>\n";
    // Painted first, so that the background lies under all that follows.
    return svg + "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
}

std::string title(const std::optional<RunConfig> &config, const PlotSurvey &survey,
                  const TimeColumns &columns, bool windowed)
{
    std::string text = "test-pellmar trace";
    if (config) {
        text = "test-pellmar " + common::run_numbers_text(*config);
    }
    std::string subtitle = counted(static_cast<unsigned long long>(survey.items), "item", "items") +
                           format(" in %lld ms", static_cast<long long>(survey.last_time));
    // The number of items and the time stay those of the whole run, as in "ms 100-200 of a run of
    // 50 items in 900 ms".
    if (windowed) {
        subtitle = "ms " + ms_text(columns.from_ms(), 1) + "-" + ms_text(columns.to_ms(), 1) +
                   " of a run of " + subtitle;
    }
    if (survey.cut_short) {
        subtitle += ", cut short";
    }
    return format("<text class=\"title\" x=\"%d\" y=\"28\">", picture_centre) + xml_escaped(text) +
           "</text>\n" + svg_text(picture_centre, 46, "tick", subtitle) + "\n";
}

// A swatch and its words for each state that the lanes show.
std::string legend(int height, const LaneBins &lanes, const LaneLayout &layout, bool item_ends)
{
    // In the order of LaneState, like state_class.
    static constexpr std::array<const char *, lane_state_count> words{
        "busy (making or using an item)", "waiting (for room, or for an item)", "consumer start delay"};
    const int legend_y = height - 14;
    std::string svg = "<g id=\"legend\">";
    int x = plot_left;
    for (std::size_t state = 0; state < lane_state_count; ++state) {
        // A state that is not drawn takes no room: x advances only after a swatch, so the entries
        // stay side by side.
        if (!lanes.drawn(static_cast<LaneState>(state))) {
            continue;
        }
        svg += format("<rect class=\"%s\" x=\"%d\" y=\"%d\" width=\"10\" height=\"10\"/>", state_class[state],
                      x, legend_y - 9) +
               svg_text(x + 14, legend_y, nullptr, words[state]);
        x += 220;
    }
    if (item_ends) {
        svg += svg_text(x, legend_y, nullptr, "white tick: an item done");
    }
    svg += "</g>\n";
    // This note is placed just above the lanes, not in the row at the bottom, next to the shades
    // it explains.
    if (layout.group > 1) {
        svg += svg_text(plot_left, lanes_top - 8, nullptr,
                        format("each lane: %lld workers; shade: share of them in that state",
                               static_cast<long long>(layout.group))) +
               "\n";
    }
    return svg;
}

// An open side of the window falls back to the run's own: 0 at the start and the last time read at
// the end. The lanes and the count call this with different column counts but get the same span.
TimeColumns window_columns(const PlotSurvey &survey, const TimeWindow &window, int columns)
{
    const double from = static_cast<double>(window.from_ms.value_or(0));
    const double to = static_cast<double>(window.to_ms.value_or(survey.last_time));
    return {from, to, columns};
}

}  // namespace

// The first pass: gathers what must be known before anything can be placed, namely the time span,
// the highest count and the number of workers.
void PlotSurvey::add(const TraceEvent &event)
{
    last_time = std::max(last_time, event.time);
    run_end_ms = std::max(run_end_ms, event.time);
    // Lines that carry no count have 0 there, so they cannot raise the maximum.
    highest = std::max(highest, event.count);
    items += event.kind == EventKind::consumed ? 1 : 0;
    int64_t &workers = is_producer_kind(event.kind) ? producers_seen : consumers_seen;
    // Ids start at 0, so the highest id plus one is the number of lanes needed: seeing consumer 7
    // alone makes 8. Widening before adding keeps the largest 32-bit id from overflowing.
    workers = std::max(workers, int64_t{event.id} + 1);
}

// What the second pass fills in: the lanes and the count, each of a size
// set by the pixels and the lanes, not by the events.
struct PlotRenderer::Drawing {
    Drawing(const LaneLayout &lane_layout, const TimeColumns &lane_times, const TimeColumns &count_times)
        : layout(lane_layout),
          lane_time(lane_times),
          lanes(layout, lane_times),
          items(layout, lane_times),
          count(count_times)
    {
    }

    // Must stay declared before the lanes and items, which are constructed from this member:
    // members are initialized in order of declaration.
    LaneLayout layout;
    TimeColumns lane_time;
    LaneBins lanes;
    LaneItems items;
    CountBins count;
    long buffer_lines = 0;  // in the window
};

PlotRenderer::PlotRenderer(const PlotSurvey &survey, const std::optional<RunConfig> &config,
                           TimeWindow window)
    : survey_(survey), config_(config), window_(window)
{
    // With the run's numbers, workers that the trace never shows get a lane too; without them, the
    // lanes go up to the highest id surveyed.
    const int64_t producers = config ? config->num_producers : survey.producers_seen;
    const int64_t consumers = config ? config->num_consumers : survey.consumers_seen;
    // The lanes get 420 columns and the count 840 over the same span, and more than most_lanes
    // workers are grouped.
    drawing_ = std::make_unique<Drawing>(LaneLayout::for_workers(producers, consumers, most_lanes),
                                         window_columns(survey, window, lane_columns),
                                         window_columns(survey, window, plot_width));
}

// Defaulted here because destroying the unique_ptr needs the complete Drawing, which is defined in
// this source.
PlotRenderer::~PlotRenderer() = default;

void PlotRenderer::add(const Stretch &stretch)
{
    drawing_->lanes.add(stretch);
    drawing_->items.add(stretch);
}

void PlotRenderer::add(const TraceEvent &event)
{
    if (is_buffer_kind(event.kind)) {
        // The bins get each buffer line, inside the window or not; the test below limits just the
        // tally that decides how the count is drawn.
        drawing_->count.add(event);
        const auto t = static_cast<double>(event.time);
        drawing_->buffer_lines +=
            t >= drawing_->lane_time.from_ms() && t <= drawing_->lane_time.to_ms() ? 1 : 0;
    }
}

std::string PlotRenderer::count_section() const
{
    const int32_t scale_top = count_scale_top(survey_, config_);
    std::string svg = "<g id=\"count\">\n" + count_scale(scale_top, config_);
    const std::vector<CountBins::Column> columns = drawing_->count.finish();
    // More buffer lines than pixels means that steps must share columns, so the single line gives
    // way to a light envelope with the mean on top.
    const bool dense = drawing_->buffer_lines > plot_width;
    svg += format("<path class=\"%s\" d=\"", dense ? "envelope" : "count") +
           count_path(columns, drawing_->count.opening_count(), scale_top) + "\">" +
           svg_title(dense ? "the buffer's count: lowest to highest in each pixel"
                           : "the buffer's count after each adding and removing line") +
           "</path>\n";
    if (dense) {
        svg += "<path class=\"mean\" d=\"" + mean_path(columns, scale_top) + "\">" +
               svg_title("the buffer's mean count over each pixel's time") + "</path>\n";
        svg += svg_text(plot_left, count_top - 10, nullptr,
                        "light: lowest to highest count in each pixel; dark: its mean over time") +
               "\n";
    }
    return svg + time_axis(count_top + count_height, drawing_->lane_time) + "</g>\n";
}

std::string PlotRenderer::lanes_section(int lane_height, const std::string &item_ends) const
{
    const LaneLayout &layout = drawing_->layout;
    const std::vector<LaneRun> runs = lane_runs(drawing_->lanes, layout.lanes());
    // SVG paints in document order. The summary bands go first so that the runs lie over them and
    // take the pointer where they are drawn; the ticks come after the runs, which would otherwise
    // hide them.
    std::string svg =
        "<g id=\"lanes\">\n" + lane_summaries(drawing_->lanes, layout, drawing_->lane_time, lane_height);
    svg += runs.size() <= most_titled_runs
               ? titled_runs(runs, layout, drawing_->lane_time, drawing_->items, lane_height)
               : grouped_runs(runs, lane_height);
    svg += item_ends + lane_labels(layout, lane_height);
    return svg + time_axis(lane_y(layout.lanes(), lane_height), drawing_->lane_time) + "</g>\n";
}

std::string PlotRenderer::finish()
{
    const LaneLayout &layout = drawing_->layout;
    const int lane_height = lane_height_for(layout.lanes());
    // The 80 pixels under the lanes hold the time axis and, 14 above the bottom edge, the legend.
    // Four lanes of height 14 give 296 + 60 + 80 = 436.
    const int height = lane_y(layout.lanes(), lane_height) + 80;
    const bool windowed = window_.from_ms || window_.to_ms;
    bool ticks = false;
    // Done in its own statement because it sets `ticks`, which legend() reads: the operands of the
    // long sum below may be evaluated in any order.
    const std::string item_ends = item_end_ticks(drawing_->lanes, layout, lane_height, ticks);
    return svg_head(height) + title(config_, survey_, drawing_->lane_time, windowed) + count_section() +
           lanes_section(lane_height, item_ends) + legend(height, drawing_->lanes, layout, ticks) +
           "</svg>\n";
}

// Reads the trace again from its start and draws the first `lines` lines, the stretch that
// `survey` describes. Lines appended since are not read, so a growing trace is no error. `svg` is
// set only on success.
MaybeFailure draw_second_pass(int fd, const std::string &name, const PlotSurvey &survey, uint64_t lines,
                              const PictureScope &scope, std::string &svg)
{
    // Fails for input that cannot be rewound, such as a pipe.
    if (lseek(fd, 0, SEEK_SET) != 0) {
        return failure("cannot read " + name + " again", errno);
    }
    PlotRenderer renderer(survey, scope.config, scope.window);
    // Checking again finds lines that no longer form a valid trace and also produces the stretches
    // that the renderer draws.
    TraceChecker checker(scope.config, scope.may_stop_early);
    uint64_t seen = 0;
    bool changed = false;
    const int error = read_lines(fd, max_trace_line_length, [&](const Line &line) {
        // Matters when `lines` is 0: the count test at the end comes after a line has been fed, so
        // without this one line would be drawn.
        if (seen == lines) {
            return false;
        }
        if (!feed_line(checker, line, renderer)) {
            changed = true;
            return false;
        }
        return ++seen < lines;
    });
    if (error != 0) {
        return failure("cannot read " + name + " again", error);
    }
    // The order matters: finish_lines is reached only after all the expected lines were accepted,
    // and it also hands the renderer the stretches that the end of the trace tells, which must
    // arrive before finish() draws. A file that became shorter leaves seen < lines.
    if (changed || seen < lines || !finish_lines(checker, renderer).ok) {
        return Failure{"the trace changed while it was being read"};
    }
    svg = renderer.finish();
    return std::nullopt;
}

// Draws a trace held in memory in two passes, as the renderer's scale, span and lanes come from a
// completed survey. Both passes must use the same settings to see the same events. The verdicts
// are not returned, so a trace with a violation is drawn from the lines before it.
std::string render_svg(const std::string_view trace, const std::optional<RunConfig> &config,
                       bool may_stop_early, TimeWindow window)
{
    PlotSurvey survey;
    read_trace(trace, config, may_stop_early, survey);
    PlotRenderer renderer(survey, config, window);
    read_trace(trace, config, may_stop_early, renderer);
    return renderer.finish();
}

}  // namespace pellmar::trace
