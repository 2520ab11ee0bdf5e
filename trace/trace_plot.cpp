// SPDX-License-Identifier: MIT
#include "trace/trace_plot.h"

#include "trace/text_format.h"
#include "trace/trace_check.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <memory>
#include <unordered_map>

namespace pellmar_trace {

namespace {

// Geometry, in pixels.
constexpr int picture_width = 1000;
constexpr int plot_left = 130;
constexpr int plot_width = 840;
constexpr int count_top = 76;
constexpr int count_height = 170;
constexpr int lanes_top = count_top + count_height + 50;
constexpr int most_lanes = 64;
constexpr int lane_column_width = 2;  // lanes are drawn at half the count line's resolution
constexpr int lane_columns = plot_width / lane_column_width;

// The column that a time falls in, 0..columns-1, clamped before the cast:
// times far outside the run (a clock set back) must not overflow an int.
int column_at(double ms, double ms_per_column, int columns)
{
    return static_cast<int>(
        std::clamp(std::floor(ms / ms_per_column), 0.0, static_cast<double>(columns - 1)));
}

enum LaneState : std::size_t { busy, waiting, starting, lane_state_count };
constexpr std::array<const char *, lane_state_count> state_class{"busy", "wait", "start"};

// Which lanes the workers go into: one each when they fit, else groups of
// consecutive ids.
// Worker counts are 64-bit here: without the numbers they come from the
// highest id seen, and INT32_MAX + 1 must not overflow.
struct LaneLayout {
    int64_t producers;
    int64_t consumers;
    int64_t group;  // workers per lane
    int producer_lanes;
    int consumer_lanes;

    int lanes() const { return producer_lanes + consumer_lanes; }
    int lane_of(bool producer, int32_t id) const
    {
        const auto lane = static_cast<int>(id / group);
        return producer ? lane : producer_lanes + lane;
    }
};

LaneLayout lay_out_lanes(const PlotSurvey &survey, const std::optional<RunConfig> &config)
{
    const int64_t producers = config ? config->num_producers : survey.producers_seen;
    const int64_t consumers = config ? config->num_consumers : survey.consumers_seen;
    const int64_t group = std::max<int64_t>(1, (producers + consumers + most_lanes - 1) / most_lanes);
    const auto lanes_for = [&](int64_t workers) { return static_cast<int>((workers + group - 1) / group); };
    return {producers, consumers, group, lanes_for(producers), lanes_for(consumers)};
}

// Time each lane spent in each state, per column.
class LaneTimes {
public:
    LaneTimes(int lanes, double ms_per_column)
        : ms_per_column_(ms_per_column), times_(static_cast<std::size_t>(lanes) * lane_columns)
    {
    }

    void add(int lane, LaneState state, double from, double to)
    {
        if (to <= from) {
            return;
        }
        const int first = column_of(from);
        const int last = column_of(std::nextafter(to, from));
        for (int column = first; column <= last; ++column) {
            const double start = std::max(from, column * ms_per_column_);
            const double end = std::min(to, (column + 1) * ms_per_column_);
            at(lane, column)[state] += std::max(0.0, end - start);
        }
    }

    const std::array<double, lane_state_count> &at(int lane, int column) const
    {
        return times_[static_cast<std::size_t>(lane) * lane_columns + static_cast<std::size_t>(column)];
    }

private:
    int column_of(double ms) const { return column_at(ms, ms_per_column_, lane_columns); }
    std::array<double, lane_state_count> &at(int lane, int column)
    {
        return times_[static_cast<std::size_t>(lane) * lane_columns + static_cast<std::size_t>(column)];
    }

    double ms_per_column_;
    std::vector<std::array<double, lane_state_count>> times_;
};

// Books each worker's stretches to its lane, by the state they draw.
class LaneBooking {
public:
    LaneBooking(const LaneLayout &layout, double ms_per_column)
        : layout_(layout), times_(layout.lanes(), ms_per_column)
    {
    }

    void add(const Stretch &stretch)
    {
        const LaneState state = state_of(stretch.kind);
        const int lane = layout_.lane_of(is_producer_stretch(stretch.kind), stretch.id);
        const auto start = static_cast<double>(stretch.start_ms);
        const auto end = static_cast<double>(stretch.end_ms);
        times_.add(lane, state, start, end);
        drawn_[state] = drawn_[state] || end > start;
    }

    const LaneTimes &times() const { return times_; }
    // Whether any lane shows the state, for the legend.
    bool drawn(LaneState state) const { return drawn_[state]; }

private:
    static LaneState state_of(StretchKind kind)
    {
        switch (kind) {
            case StretchKind::making_item:
            case StretchKind::using_item:
                return busy;
            case StretchKind::waiting_for_room:
            case StretchKind::waiting_for_item:
                return waiting;
            case StretchKind::start_delay:
                return starting;
        }
        return busy;
    }

    const LaneLayout &layout_;
    LaneTimes times_;
    std::array<bool, lane_state_count> drawn_{};
};

// One path per state and shade; each run of equal columns is one rectangle.
std::string lane_paths(const LaneTimes &times, const LaneLayout &layout, double ms_per_column,
                       int lane_height)
{
    constexpr int shades = 4;
    std::array<std::array<std::string, shades>, lane_state_count> paths;
    for (int lane = 0; lane < layout.lanes(); ++lane) {
        const double capacity_ms = ms_per_column * static_cast<double>(layout.group);
        const int y = lanes_top + lane * (lane_height + 1);
        int run_start = 0;
        int run_key = -1;
        for (int column = 0; column <= lane_columns; ++column) {
            int key = -1;
            if (column < lane_columns) {
                const auto &ms = times.at(lane, column);
                const auto top =
                    static_cast<std::size_t>(std::max_element(ms.begin(), ms.end()) - ms.begin());
                const int shade =
                    std::min(shades, static_cast<int>(std::lround(ms[top] / capacity_ms * shades)));
                key = shade > 0 ? static_cast<int>(top) * shades + (shade - 1) : -1;
            }
            if (key == run_key) {
                continue;
            }
            if (run_key >= 0) {
                const int x = plot_left + run_start * lane_column_width;
                const int w = (column - run_start) * lane_column_width;
                paths[static_cast<std::size_t>(run_key / shades)]
                     [static_cast<std::size_t>(run_key % shades)] +=
                    format("M%d %dh%dv%dh-%dz", x, y, w, lane_height, w);
            }
            run_start = column;
            run_key = key;
        }
    }
    std::string svg;
    for (std::size_t state = 0; state < lane_state_count; ++state) {
        for (std::size_t shade = 0; shade < shades; ++shade) {
            if (!paths[state][shade].empty()) {
                svg += format("<path class=\"%s\" fill-opacity=\"%.2f\" d=\"", state_class[state],
                              static_cast<double>(shade + 1) / shades) +
                       paths[state][shade] + "\"/>\n";
            }
        }
    }
    return svg;
}

std::string lane_labels(const LaneLayout &layout, int lane_height)
{
    std::string svg;
    const int label_every = (11 + lane_height) / (lane_height + 1);  // keep 9px labels from overlapping
    for (int lane = 0; lane < layout.lanes(); lane += label_every) {
        const bool producer = lane < layout.producer_lanes;
        const int64_t first = (producer ? lane : lane - layout.producer_lanes) * layout.group;
        const int64_t last =
            std::min(first + layout.group, producer ? layout.producers : layout.consumers) - 1;
        const auto first_id = static_cast<long long>(first);
        const auto last_id = static_cast<long long>(last);
        const std::string who =
            first == last ? format("%s %lld", producer ? "producer" : "consumer", first_id)
                          : format("%s %lld-%lld", producer ? "producers" : "consumers", first_id, last_id);
        const int y = lanes_top + lane * (lane_height + 1) + lane_height - 1;
        svg += format("<text class=\"lane\" x=\"%d\" y=\"%d\">%s</text>\n", plot_left - 6, y, who.c_str());
    }
    return svg;
}

// A step line through the count, one column per pixel: within a column it
// rises to the column's highest and falls to its lowest, so no spike is lost.
class CountPath {
public:
    CountPath(double ms_per_pixel, double y_scale)
        : ms_per_pixel_(ms_per_pixel), y_scale_(y_scale), d_(format("M%d %.1f", plot_left, y_of(0)))
    {
    }

    void add(const TraceEvent &event)
    {
        const int event_column = column_at(static_cast<double>(event.time), ms_per_pixel_, plot_width);
        if (event_column > column_) {
            close_column(event_column);
        }
        count_ = event.count;
        low_ = std::min(low_, count_);
        high_ = std::max(high_, count_);
        moved_ = true;
    }

    std::string finish()
    {
        close_column(plot_width);
        return d_;
    }

private:
    double y_of(int32_t count) const { return count_top + count_height - count * y_scale_; }

    void close_column(int next_column)
    {
        if (moved_) {
            d_ += format("V%.1fV%.1fV%.1f", y_of(high_), y_of(low_), y_of(count_));
        }
        d_ += format("H%d", plot_left + next_column);
        column_ = next_column;
        low_ = high_ = count_;
        moved_ = false;
    }

    double ms_per_pixel_;
    double y_scale_;
    std::string d_;  // at most one step per pixel column
    int32_t count_ = 0;
    int column_ = 0;
    int32_t low_ = 0;
    int32_t high_ = 0;
    bool moved_ = false;
};

// Where the count changes more often than there are pixels, the envelope
// above is a solid band; this line through each pixel's time-weighted mean
// shows the level within it.
class MeanCountPath {
public:
    MeanCountPath(double ms_per_pixel, double y_scale)
        : ms_per_pixel_(ms_per_pixel), y_scale_(y_scale), area_(plot_width, 0.0)
    {
    }

    void add(const TraceEvent &event)
    {
        const double t = std::max(last_, static_cast<double>(event.time));
        book(last_, t, count_);
        last_ = t;
        count_ = event.count;
    }

    std::string finish() const
    {
        std::string d;
        for (int column = 0; column < plot_width; ++column) {
            const double mean = area_[static_cast<std::size_t>(column)] / ms_per_pixel_;
            d += format("%s%d %.1f", column == 0 ? "M" : "L", plot_left + column,
                        count_top + count_height - mean * y_scale_);
        }
        return d;
    }

private:
    void book(double from, double to, int32_t count)
    {
        for (double t = from; t < to;) {
            const int column = column_at(t, ms_per_pixel_, plot_width);
            const double end = std::min(to, (column + 1) * ms_per_pixel_);
            area_[static_cast<std::size_t>(column)] += count * std::max(0.0, end - t);
            t = end > t ? end : to;
        }
    }

    double ms_per_pixel_;
    double y_scale_;
    std::vector<double> area_;  // count x ms, per pixel column
    double last_ = 0;
    int32_t count_ = 0;
};

double nice_step(double span)
{
    const double raw = span / 8;
    const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
    for (const double factor : {1.0, 2.0, 5.0}) {
        if (raw <= factor * magnitude) {
            return factor * magnitude;
        }
    }
    return 10 * magnitude;
}

std::string time_axis(int y, double duration_ms)
{
    std::string svg = format("<line class=\"axis\" x1=\"%d\" y1=\"%d\" x2=\"%d\" y2=\"%d\"/>\n", plot_left, y,
                             plot_left + plot_width, y);
    const double step = nice_step(duration_ms);
    for (double t = 0; t <= duration_ms + step / 1000; t += step) {
        const double x = plot_left + t / duration_ms * plot_width;
        svg += format(
            "<line class=\"axis\" x1=\"%.1f\" y1=\"%d\" x2=\"%.1f\" y2=\"%d\"/>"
            "<text class=\"tick\" x=\"%.1f\" y=\"%d\">%.0f</text>\n",
            x, y, x, y + 4, x, y + 16, t);
    }
    return svg + format("<text class=\"tick\" x=\"%d\" y=\"%d\">time (ms)</text>\n",
                        plot_left + plot_width / 2, y + 32);
}

std::string title(const std::optional<RunConfig> &config, long items, double duration)
{
    std::string text = "test-pellmar trace";
    if (config) {
        text = format("test-pellmar %d %d %d %d %d %d", config->buffer_size, config->num_producers,
                      config->num_consumers, config->num_items, config->max_producer_delay,
                      config->max_consumer_delay);
    }
    return format(
        "<text class=\"title\" x=\"%d\" y=\"28\">%s</text>\n"
        "<text class=\"tick\" x=\"%d\" y=\"46\">%ld items in %.0f ms</text>\n",
        picture_width / 2, text.c_str(), picture_width / 2, items, duration);
}

}  // namespace

void PlotSurvey::add(const TraceEvent &event)
{
    last_time = std::max(last_time, event.time);
    highest = std::max(highest, event.count);
    items += event.kind == EventKind::consumed ? 1 : 0;
    buffer_lines += is_buffer_kind(event.kind) ? 1 : 0;
    int64_t &workers = is_producer_kind(event.kind) ? producers_seen : consumers_seen;
    workers = std::max(workers, int64_t{event.id} + 1);
}

// What the second pass fills in: the lanes and the two count lines, each of
// a size set by the pixels and the lanes, not by the events.
struct PlotRenderer::Drawing {
    Drawing(const LaneLayout &lane_layout, double duration, double y_scale)
        : layout(lane_layout),
          lanes(layout, duration / lane_columns),
          count(duration / plot_width, y_scale),
          mean(duration / plot_width, y_scale)
    {
    }

    LaneLayout layout;
    LaneBooking lanes;
    CountPath count;
    MeanCountPath mean;
};

namespace {

// The count's scale: up to the capacity, unless the buffer never came near
// it, in which case the capacity line is left off the scale.
int32_t count_scale_top(const PlotSurvey &survey, const std::optional<RunConfig> &config)
{
    const bool capacity_on_scale = config && config->buffer_size <= 4 * int64_t{survey.highest};
    return capacity_on_scale ? config->buffer_size : survey.highest;
}

}  // namespace

PlotRenderer::PlotRenderer(const PlotSurvey &survey, const std::optional<RunConfig> &config)
    : survey_(survey), config_(config)
{
    const double y_scale = static_cast<double>(count_height) / count_scale_top(survey, config);
    drawing_ = std::make_unique<Drawing>(lay_out_lanes(survey, config),
                                         static_cast<double>(survey.last_time), y_scale);
}

PlotRenderer::~PlotRenderer() = default;

void PlotRenderer::add(const Stretch &stretch)
{
    drawing_->lanes.add(stretch);
}

void PlotRenderer::add(const TraceEvent &event)
{
    if (is_buffer_kind(event.kind)) {
        drawing_->count.add(event);
        drawing_->mean.add(event);
    }
}

namespace {

std::string svg_head(int height)
{
    std::string svg = format(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%d\" height=\"%d\" viewBox=\"0 0 %d %d\">\n",
        picture_width, height, picture_width, height);
    svg +=
        "<style>text{font-family:sans-serif;font-size:11px;fill:#222}.title{font-size:15px;text-anchor:"
        "middle}"
        ".tick{text-anchor:middle}.lane{text-anchor:end;font-size:9px}.axis{stroke:#444;stroke-width:1}"
        ".count{fill:none;stroke:#1f5fa8;stroke-width:1.2}.envelope{fill:none;stroke:#9cc0e8;stroke-width:1}"
        ".mean{fill:none;stroke:#0d3b73;stroke-width:1.5}.capacity{stroke:#c0392b;stroke-dasharray:5 3}"
        ".busy{fill:#3a7bd5}.wait{fill:#e67e22}.start{fill:#bbbbbb}</style>\n";
    return svg + "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
}

// The count's axis, its scale and the capacity line.
std::string count_scale(int32_t scale_top, const std::optional<RunConfig> &config)
{
    std::string svg = format("<g id=\"count\">\n<text class=\"lane\" x=\"%d\" y=\"%d\">count</text>\n",
                             plot_left - 24, count_top + count_height / 2);
    svg += format("<line class=\"axis\" x1=\"%d\" y1=\"%d\" x2=\"%d\" y2=\"%d\"/>\n", plot_left, count_top,
                  plot_left, count_top + count_height);
    svg += format(
        "<text class=\"lane\" x=\"%d\" y=\"%d\">0</text><text class=\"lane\" x=\"%d\" y=\"%d\">%d</text>\n",
        plot_left - 6, count_top + count_height, plot_left - 6, count_top + 4, scale_top);
    const int32_t capacity = config ? config->buffer_size : 0;
    if (config && scale_top == capacity) {
        svg += format(
            "<line class=\"capacity\" x1=\"%d\" y1=\"%d\" x2=\"%d\" y2=\"%d\"/>"
            "<text class=\"lane\" x=\"%d\" y=\"%d\">capacity %d</text>\n",
            plot_left, count_top, plot_left + plot_width, count_top, plot_left + plot_width, count_top - 4,
            capacity);
    } else if (config) {
        svg += format("<text class=\"lane\" x=\"%d\" y=\"%d\">capacity %d (off scale)</text>\n",
                      plot_left + plot_width, count_top - 4, capacity);
    }
    return svg;
}

// A swatch and its words for each state that the lanes show.
std::string legend(int height, const LaneBooking &lanes, const LaneLayout &layout)
{
    static constexpr std::array<const char *, lane_state_count> words{
        "busy (making or using an item)", "waiting (for room, or for an item)", "consumer start delay"};
    const int legend_y = height - 14;
    std::string svg = "<g id=\"legend\">";
    int x = plot_left;
    for (std::size_t state = 0; state < lane_state_count; ++state) {
        if (!lanes.drawn(static_cast<LaneState>(state))) {
            continue;
        }
        svg += format("<rect class=\"%s\" x=\"%d\" y=\"%d\" width=\"10\" height=\"10\"/>"
                      "<text x=\"%d\" y=\"%d\">%s</text>",
                      state_class[state], x, legend_y - 9, x + 14, legend_y, words[state]);
        x += 250;
    }
    svg += "</g>\n";
    if (layout.group > 1) {
        svg += format(
            "<text x=\"%d\" y=\"%d\">each lane: %lld workers; shade: share of them in that state</text>\n",
            plot_left, lanes_top - 8, static_cast<long long>(layout.group));
    }
    return svg;
}

}  // namespace

std::string PlotRenderer::finish()
{
    const auto duration = static_cast<double>(survey_.last_time);
    const LaneLayout &layout = drawing_->layout;
    const int lane_height = layout.lanes() <= 16 ? 14 : layout.lanes() <= 32 ? 9 : 6;
    const int lanes_bottom = lanes_top + layout.lanes() * (lane_height + 1);
    const int height = lanes_bottom + 80;

    std::string svg = svg_head(height) + title(config_, survey_.items, duration);
    svg += count_scale(count_scale_top(survey_, config_), config_);
    const bool dense = survey_.buffer_lines > plot_width;
    svg +=
        format("<path class=\"%s\" d=\"", dense ? "envelope" : "count") + drawing_->count.finish() + "\"/>\n";
    if (dense) {
        svg += "<path class=\"mean\" d=\"" + drawing_->mean.finish() + "\"/>\n";
        svg += format(
            "<text x=\"%d\" y=\"%d\">light: lowest to highest count in each pixel; dark: its mean over "
            "time</text>\n",
            plot_left, count_top - 10);
    }
    svg += time_axis(count_top + count_height, duration) + "</g>\n";

    svg += "<g id=\"lanes\">\n";
    svg += lane_paths(drawing_->lanes.times(), layout, duration / lane_columns, lane_height);
    svg += lane_labels(layout, lane_height);
    svg += time_axis(lanes_bottom, duration) + "</g>\n";
    return svg + legend(height, drawing_->lanes, layout) + "</svg>\n";
}

std::string render_svg(const std::string_view trace, const std::optional<RunConfig> &config,
                       bool may_stop_early)
{
    PlotSurvey survey;
    read_trace(trace, config, may_stop_early, survey);
    PlotRenderer renderer(survey, config);
    read_trace(trace, config, may_stop_early, renderer);
    return renderer.finish();
}

}  // namespace pellmar_trace
