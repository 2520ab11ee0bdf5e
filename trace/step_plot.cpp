// SPDX-License-Identifier: MIT
#include "trace/step_plot.h"

#include "trace/svg_text.h"
#include "trace/text_format.h"

#include <algorithm>
#include <set>

namespace pellmar::trace {

namespace {

// Geometry, in pixels.
constexpr int plot_left = 120;
constexpr int column_width = 16;
constexpr int title_y = 24;
constexpr int time_row = 92;  // the times' baseline
constexpr int count_top = 104;
constexpr int count_height = 90;
// Derived from the count plot's place and height, 104 + 90 + 24 = 218, so the lanes move down by
// themselves when count_height grows.
constexpr int lanes_top = count_top + count_height + 24;
constexpr int lane_height = 16;
constexpr int lane_pitch = lane_height + 3;
constexpr int right_margin = 40;
// Each lane is drawn for every worker of the numbers while there are this
// few; else only for those with a line in the window.
constexpr std::size_t most_lanes_of_the_numbers = 24;

// The left edge of a column: column 3 starts at 120 + 3 * 16 = 168. Callers also pass the number
// of columns, which gives the right end of the last one.
int column_x(std::size_t column)
{
    return plot_left + static_cast<int>(column) * column_width;
}

// Lane 2 starts at 218 + 2 * 19 = 256. Given the number of lanes, it yields the first free
// position below them, from which the line numbers and the image's height are measured.
int lane_top(std::size_t lane)
{
    return lanes_top + static_cast<int>(lane) * lane_pitch;
}

// The names returned here are CSS classes: finish() defines their colours in its style element and
// uses the same three for the legend, so a rename has to be made in all of these places.
const char *state_class(StretchKind kind)
{
    switch (kind) {
        case StretchKind::making_item:
        case StretchKind::using_item:
            return "busy";
        case StretchKind::waiting_for_room:
        case StretchKind::waiting_for_item:
            return "wait";
        case StretchKind::start_delay:
            break;
    }
    return "start";
}

// "making item 3", "waiting for room", "start delay".
std::string state_words(StretchKind kind, uint64_t item)
{
    std::string words(stretch_kind_name(kind));
    if (kind == StretchKind::making_item || kind == StretchKind::using_item) {
        words += ' ';
        words += std::to_string(item);
    }
    return words;
}

}  // namespace

StepPlot::StepPlot(std::optional<RunConfig> config, TimeWindow window)
    : config_(config), window_(window), overtakes_(config, 16)
{
}

// Both bounds are inclusive, and a bound that is not set leaves its side open.
bool StepPlot::in_window(const TraceEvent &event) const
{
    return (!window_.from_ms || event.time >= *window_.from_ms) &&
           (!window_.to_ms || event.time <= *window_.to_ms);
}

// Expects the trace's lines in their order, those outside the window too: line numbers, worker
// states, the count and the overtakes are carried forward from each line to the next, and a
// skipped line would shift them all.
void StepPlot::add(const TraceEvent &event)
{
    ++line_;
    last_time_ = std::max(last_time_, event.time);
    overtakes_.add(event);
    // The flag is true for a consumer, so producer 0 and consumer 0 are different keys, and
    // producers sort before consumers.
    const WorkerKey worker{!is_producer_kind(event.kind), event.id};
    const bool inside = in_window(event);
    // Taken before this line changes anything, so the drawing opens with what held just before the
    // window's first line. lines_in_window_ is raised further down, which keeps later lines from
    // overwriting the snapshot.
    if (inside && lines_in_window_ == 0) {
        opening_states_ = states_;
        opening_count_ = count_;
        opening_removed_ = removed_;
    }
    // The worker's state after its line: an item is begun at a producer's
    // "adding item" (the next one) and at a consumer's "removing item".
    auto found = states_.find(worker);
    // A worker without a line so far counts as making item 1, so a producer whose first line is
    // "adding item" goes on to item 2.
    WorkerState state = found != states_.end() ? found->second : WorkerState{StretchKind::making_item, 1};
    if (event.kind == EventKind::adding) {
        ++state.item;
    } else if (event.kind == EventKind::removing) {
        state.item = found != states_.end() ? state.item + 1 : 1;
    }
    state.kind = stretch_after(event.kind);
    states_[worker] = state;
    // Other kinds of line leave the count as it was, and their columns repeat the last known one.
    if (is_buffer_kind(event.kind)) {
        count_ = event.count;
        highest_ = std::max(highest_, event.count);
    }
    removed_ = removed_ || event.kind == EventKind::removing;
    if (!inside) {
        return;
    }
    ++lines_in_window_;
    // Lines beyond the limit are still counted in lines_in_window_ but get no column; refusal()
    // recognises a window that is too full by that difference.
    const std::size_t keep = window_.to_ms ? most_step_lines : default_step_lines;
    if (columns_.size() < keep) {
        // The column holds what is true after its line: the count, the state and whether an item
        // has been removed yet. The overtakes are those of this same line, because overtakes_.add
        // has already run for it.
        Column column{line_, event, count_, removed_, state, {}, overtakes_.last_overtakes()};
        for (const Passer &passer : overtakes_.last_passers()) {
            // A passer is given the same role as the worker it passed, so its id alone is enough
            // to build its key.
            column.passers.emplace_back(WorkerKey{worker.first, passer.id}, passer.line);
        }
        columns_.push_back(std::move(column));
    }
}

// A worker before its first line: a producer making its first item; a
// consumer in its start delay, which ends at the consumers' delay bound
// (without the numbers: where the first item was removed), then waiting.
StepPlot::WorkerState StepPlot::state_before_lines(const WorkerKey &worker, int64_t time,
                                                   bool removed_before) const
{
    if (!worker.first) {
        return {StretchKind::making_item, 1};
    }
    // The bound itself no longer counts as delay: with a max_consumer_delay of 50, a consumer
    // without a line is in its start delay at 49 ms and waiting at 50 ms.
    const bool delayed = config_ ? time < config_->max_consumer_delay : !removed_before;
    return {delayed ? StretchKind::start_delay : StretchKind::waiting_for_item, 0};
}

// The set merges duplicates and returns the workers sorted, producers first and each role by id.
// lanes_section and overtake_marks find a lane by binary search, so they depend on this order.
std::vector<StepPlot::WorkerKey> StepPlot::lane_workers() const
{
    std::set<WorkerKey> workers;
    // The sum is taken in 64 bits because two large 32-bit numbers could overflow when added.
    if (config_ &&
        static_cast<uint64_t>(config_->num_producers) + static_cast<uint64_t>(config_->num_consumers) <=
            most_lanes_of_the_numbers) {
        for (int32_t id = 0; id < config_->num_producers; ++id) {
            workers.insert({false, id});
        }
        for (int32_t id = 0; id < config_->num_consumers; ++id) {
            workers.insert({true, id});
        }
    }
    // Workers seen in a column or as a passer are added whatever the numbers say. The lane
    // searches do not check that they found their worker, so whoever gets a tick or a mark must
    // have a lane here.
    for (const Column &column : columns_) {
        workers.insert({!is_producer_kind(column.event.kind), column.event.id});
        for (const auto &passer : column.passers) {
            workers.insert(passer.first);
        }
    }
    return {workers.begin(), workers.end()};
}

std::optional<std::string> StepPlot::no_line_note() const
{
    if (!columns_.empty()) {
        return std::nullopt;
    }
    return format("the window %s ms holds no line of the run, which runs from 0 to %lld ms",
                  window_text(window_).c_str(), static_cast<long long>(last_time_));
}

std::optional<StepPlotRefusal> StepPlot::refusal() const
{
    // Without --to, the first lines of the window are drawn, however many
    // follow.
    if (!window_.to_ms || lines_in_window_ <= columns_.size()) {
        return std::nullopt;
    }
    // Up to the last ms that the first lines that fit reach, or, when they
    // all share one ms, the first default_step_lines from there.
    // Without --from, from 0, or from the first line where a hand-made
    // trace starts before 0.
    const int64_t from = window_.from_ms.value_or(std::min<int64_t>(0, columns_.front().event.time));
    // The latest time among the kept lines, not the last line's time, since a clock set back can
    // make the times fall.
    int64_t reached = from;
    for (const Column &column : columns_) {
        reached = std::max(reached, column.event.time);
    }
    // Stops one ms short of the time reached, as further lines of that same ms may not have
    // fitted. From 0 with 40 reached, it offers --to 39; with 1 reached, --to would equal --from,
    // so only the second form is offered.
    std::string how = reached > from && reached - 1 > from
                          ? format("--from %lld --to %lld, or ", static_cast<long long>(from),
                                   static_cast<long long>(reached - 1))
                          : std::string();
    how += format("--from %lld alone, which draws the first %zu lines from there",
                  static_cast<long long>(from), default_step_lines);
    return StepPlotRefusal{
        format("the window %s ms holds %llu lines; plot --steps draws at most %zu: narrow it: %s",
               window_text(window_).c_str(), static_cast<unsigned long long>(lines_in_window_),
               most_step_lines, how.c_str())};
}

std::string StepPlot::time_labels() const
{
    std::string svg = "<g id=\"times\">\n";
    for (std::size_t c = 0; c < columns_.size(); ++c) {
        // Neighbouring columns of the same ms share the label of the first: times 5, 5, 7, 5 are
        // labelled at columns 0, 2 and 3.
        if (c > 0 && columns_[c].event.time == columns_[c - 1].event.time) {
            continue;
        }
        const int x = column_x(c);
        svg += svg_line(x, time_row + 4, x, lane_top(0) - 4, "grid");
        svg += format("<text class=\"time\" transform=\"translate(%d %d) rotate(-60)\">", x + 4, time_row) +
               xml_escaped(std::to_string(columns_[c].event.time) + " ms") + "</text>\n";
    }
    return svg + "</g>\n";
}

std::string StepPlot::count_section() const
{
    // With the run's numbers the scale is the buffer's size, raised to at least 1 because y
    // divides by it. Without them it is the highest count, which add() gathers from lines outside
    // the window as well.
    const int32_t top = config_ ? std::max(config_->buffer_size, 1) : highest_;
    // Pixels grow downwards, so a higher count gives a smaller y: with a top of 4, a count of 0
    // lies at 194, 1 at 171.5 and 4 at 104. A count above the top is drawn at the top.
    const auto y = [&](int32_t count) {
        return count_top + count_height - static_cast<double>(std::min(count, top)) * count_height / top;
    };
    std::string svg = "<g id=\"count\">\n";
    svg += svg_text(plot_left - 8, y(top) + 4, "scale", std::to_string(top)) +
           svg_text(plot_left - 8, y(0) + 4, "scale", "0") +
           svg_text(plot_left - 8, count_top + count_height / 2.0 + 4, "scale", "count") + "\n";
    svg += svg_line(plot_left, y(0), column_x(columns_.size()), y(0), "axis");
    // Starts at the count before the window, then adds a step where the count changes. An opening
    // count of 0 followed by 1, 1, 2 rises at x 120 and at x 152, and the last stroke runs on to
    // 168.
    std::string d = format("M%d %.1f", plot_left, y(opening_count_));
    int32_t count = opening_count_;
    for (std::size_t c = 0; c < columns_.size(); ++c) {
        if (columns_[c].count != count) {
            d += format("H%dV%.1f", column_x(c), y(columns_[c].count));
            count = columns_[c].count;
        }
    }
    d += format("H%d", column_x(columns_.size()));
    svg += "<path class=\"count\" d=\"" + d + "\">" + svg_title("the buffer's count after each line") +
           "</path>\n";
    return svg + "</g>\n";
}

std::string StepPlot::lanes_section(const std::vector<WorkerKey> &lanes) const
{
    std::string svg = "<g id=\"lanes\">\n";
    for (std::size_t lane = 0; lane < lanes.size(); ++lane) {
        const WorkerKey &worker = lanes[lane];
        const std::string name = worker_name(!worker.first, worker.second);
        const int top = lane_top(lane);
        svg += svg_text(plot_left - 8, top + lane_height - 4, "lane", name) + "\n";
        // Without columns a lane is just its name; the code below reads the first column.
        if (columns_.empty()) {
            continue;
        }
        const auto opening = opening_states_.find(worker);
        const bool seen_before = opening != opening_states_.end();
        bool seen = seen_before;
        WorkerState state = seen_before
                                ? opening->second
                                : state_before_lines(worker, columns_.front().event.time, opening_removed_);
        std::size_t run_start = 0;
        // Draws the columns from run_start up to, but not including, end as one rectangle: from 2
        // to 5 it starts at x 152 and is 48 wide. It reads state by reference, so it must be
        // called before state takes its next value. A change at column 0 closes an empty run,
        // which draws nothing.
        const auto close_run = [&](std::size_t end) {
            if (end == run_start) {
                return;
            }
            const std::string title = name + ": " + state_words(state.kind, state.item) + ", lines " +
                                      std::to_string(columns_[run_start].line) + "-" +
                                      std::to_string(columns_[end - 1].line);
            svg += format("<rect class=\"%s\" x=\"%d\" y=\"%d\" width=\"%d\" height=\"%d\">",
                          state_class(state.kind), column_x(run_start), top,
                          column_x(end) - column_x(run_start), lane_height) +
                   svg_title(title) + "</rect>\n";
            run_start = end;
        };
        for (std::size_t c = 0; c < columns_.size(); ++c) {
            const Column &column = columns_[c];
            const bool own = WorkerKey{!is_producer_kind(column.event.kind), column.event.id} == worker;
            seen = seen || own;
            // Until the worker's first line its state is worked out anew for each column, because
            // a start delay can end without a line of its own. Once it has been seen, its state
            // changes at its own lines alone.
            const WorkerState next =
                own ? column.state
                    : (seen ? state : state_before_lines(worker, column.event.time, column.removed));
            // The item is compared too, so two items worked on back to back become two rectangles
            // although their kind is the same.
            if (next.kind != state.kind || next.item != state.item) {
                close_run(c);
                state = next;
            }
        }
        // The loop closes a run when the next begins, so the last one is still open here.
        close_run(columns_.size());
    }
    // Each line: a tick where its worker's state changes.
    for (std::size_t c = 0; c < columns_.size(); ++c) {
        // Ticks come after all the rectangles because SVG paints in document order. Each is 3
        // wide, centred on the column's left edge, and stands out 2 pixels above and below its
        // lane.
        const Column &column = columns_[c];
        const WorkerKey worker{!is_producer_kind(column.event.kind), column.event.id};
        const auto lane =
            static_cast<std::size_t>(std::lower_bound(lanes.begin(), lanes.end(), worker) - lanes.begin());
        svg += format("<rect class=\"line\" x=\"%d\" y=\"%d\" width=\"3\" height=\"%d\">", column_x(c) - 1,
                      lane_top(lane) - 2, lane_height + 4) +
               svg_title("line " + std::to_string(column.line) + ": " + trace_line_text(column.event)) +
               "</rect>\n";
    }
    // The line numbers under the lanes.
    const int numbers_y = lane_top(lanes.size()) + 4;
    for (std::size_t c = 0; c < columns_.size(); ++c) {
        svg += format("<text class=\"number\" transform=\"translate(%d %d) rotate(90)\">", column_x(c) + 4,
                      numbers_y) +
               std::to_string(columns_[c].line) + "</text>\n";
    }
    return svg + "</g>\n";
}

std::string StepPlot::overtake_marks(const std::vector<WorkerKey> &lanes) const
{
    const auto lane_middle = [&](const WorkerKey &worker) {
        const auto lane =
            static_cast<std::size_t>(std::lower_bound(lanes.begin(), lanes.end(), worker) - lanes.begin());
        return lane_top(lane) + lane_height / 2;
    };
    // Columns are in ascending line order, since add() numbers the lines as they come, so a binary
    // search works. Numbers can be missing between them, hence the check for an exact match; a
    // line without a column gives nothing.
    const auto column_of = [&](uint64_t line) -> std::optional<std::size_t> {
        const auto found =
            std::lower_bound(columns_.begin(), columns_.end(), line,
                             [](const Column &column, uint64_t wanted) { return column.line < wanted; });
        if (found == columns_.end() || found->line != line) {
            return std::nullopt;
        }
        return static_cast<std::size_t>(found - columns_.begin());
    };
    std::string svg = "<g id=\"overtakes\">\n";
    for (std::size_t c = 0; c < columns_.size(); ++c) {
        const Column &column = columns_[c];
        if (column.overtakes == 0) {
            continue;
        }
        const WorkerKey served{!is_producer_kind(column.event.kind), column.event.id};
        std::string passers;
        for (const auto &[passer, line] : column.passers) {
            passers += (passers.empty() ? "" : ", ") + worker_name(!passer.first, passer.second) + " (line " +
                       std::to_string(line) + ")";
            // A passer whose line has no column, for instance one before the window, is still
            // named in the title below but gets no ring and no dashed link.
            if (const auto at = column_of(line)) {
                svg += format("<line class=\"passed\" x1=\"%d\" y1=\"%d\" x2=\"%d\" y2=\"%d\"/>",
                              column_x(*at), lane_middle(passer), column_x(c), lane_middle(served));
                svg += format("<circle class=\"passer\" cx=\"%d\" cy=\"%d\" r=\"6\">", column_x(*at),
                              lane_middle(passer)) +
                       svg_title("line " + std::to_string(line) + ": " +
                                 worker_name(!passer.first, passer.second) + " overtakes " +
                                 worker_name(!served.first, served.second)) +
                       "</circle>\n";
            }
        }
        svg +=
            format("<circle class=\"overtaken\" cx=\"%d\" cy=\"%d\" r=\"7\">", column_x(c),
                   lane_middle(served)) +
            svg_title(format("line %llu: %s, who asked first, is served after %s: %s",
                             static_cast<unsigned long long>(column.line),
                             worker_name(!served.first, served.second).c_str(),
                             counted(column.overtakes, "overtake", "overtakes").c_str(), passers.c_str())) +
            "</circle>\n";
    }
    return svg + "</g>\n";
}

// Meant for after the last add(). A window with too many lines is refused before anything is
// drawn; one without lines still gives a drawing, whose subtitle says so.
std::variant<std::string, StepPlotRefusal> StepPlot::finish() const
{
    if (auto refused = refusal()) {
        return *refused;
    }
    const std::vector<WorkerKey> lanes = lane_workers();
    // The minimum applies up to 52 columns (120 + 52 * 16 + 40 = 992) and leaves room for the
    // legend, whose last entry starts at x 720 however few columns there are.
    const int width = std::max(column_x(columns_.size()) + right_margin, 1000);
    // The 90 pixels below the lanes take the rotated line numbers and, 16 above the bottom edge,
    // the legend.
    const int height = lane_top(lanes.size()) + 90;
    std::string svg = svg_open(width, height);
    svg +=
        "<style>text{font-family:sans-serif;font-size:11px;fill:#222}.title{font-size:15px}"
        ".time,.number{font-size:9px}.lane,.scale{text-anchor:end;font-size:10px}"
        ".axis{stroke:#444;stroke-width:1}.grid{stroke:#ccc;stroke-width:1}"
        ".count{fill:none;stroke:#2c3e50;stroke-width:2}.busy{fill:#3a7bd5}.wait{fill:#e67e22}"
        ".start{fill:#bbbbbb}.line{fill:#222}.passed{stroke:#c0392b;stroke-width:2;stroke-dasharray:4 3}"
        ".overtaken,.key{fill:none;stroke:#c0392b;stroke-width:3}.passer{fill:none;stroke:#c0392b;stroke-"
        "width:1.5}"
        "</style>\n";
    std::string heading = "pellmar-trace plot --steps";
    if (config_) {
        heading += ": test-pellmar " + common::run_numbers_text(*config_);
    }
    svg += svg_text(plot_left, title_y, "title", heading) + "\n";
    const std::string subtitle =
        columns_.empty() ? std::string("no line of the trace falls in the window")
                         : format(
                               "lines %llu-%llu of the trace, one column each, in the trace's order; a tick "
                               "where a line changes its worker's state",
                               static_cast<unsigned long long>(columns_.front().line),
                               static_cast<unsigned long long>(columns_.back().line));
    svg += svg_text(plot_left, title_y + 18, nullptr, subtitle) + "\n";
    // The overtake marks come last so that they are painted over the lanes and ticks they refer
    // to.
    svg += time_labels() + count_section() + lanes_section(lanes) + overtake_marks(lanes);
    const int legend_y = height - 16;
    svg += "<g id=\"legend\">";
    int x = plot_left;
    for (const auto &[css, words] :
         {std::pair{"busy", "making or using an item"}, std::pair{"wait", "waiting for room, or for an item"},
          std::pair{"start", "start delay"}}) {
        svg += format("<rect class=\"%s\" x=\"%d\" y=\"%d\" width=\"10\" height=\"10\"/>", css, x,
                      legend_y - 9) +
               svg_text(x + 14, legend_y, nullptr, words);
        x += 200;
    }
    // After three entries of 200 pixels each, x is 720 here. The ring has a class of its own, key,
    // which shares its style with the overtaken marks.
    svg += format("<circle class=\"key\" cx=\"%d\" cy=\"%d\" r=\"5\"/>", x + 5, legend_y - 4) +
           svg_text(x + 14, legend_y, nullptr, "overtaken: served after one that asked later") + "</g>\n";
    return svg + "</svg>\n";
}

}  // namespace pellmar::trace
