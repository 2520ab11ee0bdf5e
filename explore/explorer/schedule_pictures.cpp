// SPDX-License-Identifier: MIT
#include "explore/explorer/schedule_pictures.h"

#include "explore/explorer/schedule_events.h"
#include "trace/svg_text.h"

#include <algorithm>
#include <vector>

namespace pellmar::explore {

namespace {

// What a finding is, in the words of what a trace line cannot carry.
std::string unseen_in_trace(engine::FindingKind kind)
{
    using engine::FindingKind;
    // Kinds that a trace hides in the same way share their words. A kind without a case gets the
    // general sentence at the end, so trace_of has something to say for it too.
    switch (kind) {
        case FindingKind::deadlock:
            return "a deadlock: the trace only ends before every item is consumed";
        case FindingKind::busy_wait:
            return "a busy wait: the trace only ends before every item is consumed";
        case FindingKind::data_race:
            return "a data race: the loads and stores of the monitor's own data";
        case FindingKind::unlocked_buffer_action:
            return "which locks a buffer action holds";
        case FindingKind::item_lost:
        case FindingKind::item_twice:
            return "an operation that returns without its buffer action, or runs it twice";
        case FindingKind::broadcast:
            return "a broadcast";
        case FindingKind::signal_count:
        case FindingKind::signal_after_unlock:
        case FindingKind::signal_before_buffer_action:
        case FindingKind::signal_own_side:
            return "a signal given late, early, on the other condition variable, twice or not at all";
        default:
            return "the locks, waits and signals of a schedule";
    }
}

using pellmar::trace::xml_escaped;

// Each bar is 6 narrower than its column, 28 wide, which leaves a gap of 3 on either side.
constexpr int column_width = 34;
constexpr int least_lane_height = 230;
constexpr int what_size = 11;
// Room for the lanes' names; the first step's column starts here.
constexpr int left_margin = 120;
constexpr int top = 96;  // title, count and step rows above the lanes
constexpr int title_size = 14;

// A width the title surely fits in: no font's average letter at this size is
// wider than 0.6 of the size, so the rule's words are never cut off.
int title_width(const std::string &title)
{
    // The size is multiplied before the division, since 6 / 10 alone is 0 in whole numbers. A
    // title of 40 characters gives 336 for the letters and 364 with the margins. Bytes are
    // counted, so letters beyond ASCII only make it wider.
    return 8 + static_cast<int>(title.size()) * title_size * 6 / 10 + 20;
}

// A lane as tall as its longest step's words, written upwards in its column,
// with the same room to spare.
int lane_height_for(const std::vector<engine::Event> &events)
{
    std::size_t longest = 0;
    for (const engine::Event &event : events) {
        longest = std::max(longest, what_of(event).size());
    }
    // The 42 is the 30 above a bar plus the 12 between the foot of the words and the foot of the
    // lane, and has to follow those offsets in picture_of. Words of 40 characters need 264 + 42 =
    // 306; up to 28 characters the least height wins.
    return std::max(least_lane_height, 42 + static_cast<int>(longest) * what_size * 6 / 10);
}

}  // namespace

TraceText trace_of(const engine::ScheduleRun &run)
{
    TraceText trace;
    bool last_is_line = false;
    for (std::size_t index = 0; index < run.events.size(); ++index) {
        const engine::Event &event = run.events[index];
        // Overwritten for each event, so after the loop it tells about the last one only.
        last_is_line = trace_kind_of(event.act).has_value();
        if (last_is_line) {
            // The time is the event's place among all events, not among the lines: if only events
            // 1 and 4 are lines, their times are 1 and 4, and they match the step numbers of the
            // picture.
            trace.text += trace_line_of(event, static_cast<int64_t>(index + 1));
            ++trace.lines;
        }
    }
    // Both are needed: a count out of range shows in the trace only if the step that ends the
    // schedule is itself a line.
    trace.shows_fault = last_is_line && run.kind == engine::FindingKind::count_out_of_range;
    if (!trace.shows_fault) {
        trace.unseen = unseen_in_trace(run.kind);
    }
    return trace;
}

// Works out the sizes first, since the opening tag needs them, then writes the title, the lanes
// and last the steps. SVG paints in document order, so the lanes' backgrounds have to come before
// the bars.
std::string picture_of(const engine::ScheduleRun &run, const engine::Configuration &configuration)
{
    std::vector<std::string> lanes;
    lanes.reserve(static_cast<std::size_t>(configuration.producers + configuration.consumers));
    // These names have to equal what engine::name_of gives, for each step finds its lane by
    // comparing them.
    for (int32_t id = 0; id < configuration.producers; ++id) {
        lanes.push_back("producer " + std::to_string(id));
    }
    for (int32_t id = 0; id < configuration.consumers; ++id) {
        lanes.push_back("consumer " + std::to_string(id));
    }
    const int columns = static_cast<int>(run.events.size());
    const int lane_height = lane_height_for(run.events);
    // A run without events still gets the room of one column. Ten steps need 120 + 340 + 20 = 480,
    // but a title of 70 characters needs 616 and then sets the width.
    const int width =
        std::max(left_margin + std::max(columns, 1) * column_width + 20, title_width(run.words));
    // Three lanes of the least height give 96 + 690 + 20 = 806.
    const int height = top + static_cast<int>(lanes.size()) * lane_height + 20;
    std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(width) +
                      "\" height=\"" + std::to_string(height) + "\" viewBox=\"0 0 " + std::to_string(width) +
                      " " + std::to_string(height) + "\" font-family=\"sans-serif\" font-size=\"" +
                      std::to_string(what_size) + "\">\n";
    svg += "<rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n";
    svg += "<text id=\"rule\" x=\"8\" y=\"20\" font-size=\"" + std::to_string(title_size) +
           "\" fill=\"#b00000\">" + xml_escaped(run.words) + "</text>\n";
    svg += "<text x=\"8\" y=\"52\">count</text>\n<text x=\"8\" y=\"76\">step</text>\n";
    for (std::size_t lane = 0; lane < lanes.size(); ++lane) {
        const int y = top + static_cast<int>(lane) * lane_height;
        svg += "<rect x=\"0\" y=\"" + std::to_string(y) + "\" width=\"" + std::to_string(width) +
               "\" height=\"" + std::to_string(lane_height) + "\" fill=\"" +
               (lane % 2 == 0 ? "#f4f6fa" : "#ffffff") + "\"/>\n";
        svg += "<text class=\"lane\" x=\"8\" y=\"" + std::to_string(y + 20) + "\" font-weight=\"bold\">" +
               xml_escaped(lanes[lane]) + "</text>\n";
    }
    int32_t count = 0;
    for (int column = 0; column < columns; ++column) {
        const engine::Event &step = run.events[static_cast<std::size_t>(column)];
        // A step without a count repeats the one before it, and the row starts from 0.
        count = step.count.value_or(count);
        // The last step is drawn as the one that breaks the rule, in red and with a thicker edge.
        const bool breaking = column + 1 == columns;
        const int x = left_margin + column * column_width;
        const auto lane = static_cast<std::size_t>(
            std::find(lanes.begin(), lanes.end(), engine::name_of(step.thread)) - lanes.begin());
        // A thread without a lane of its own is drawn in the last lane. This needs at least one
        // lane, as lanes.size() - 1 would wrap round at none.
        const int y = top + static_cast<int>(std::min(lane, lanes.size() - 1)) * lane_height;
        const std::string centre = std::to_string(x + column_width / 2);
        svg += "<text class=\"count\" x=\"" + centre + "\" y=\"52\" text-anchor=\"middle\">" +
               std::to_string(count) + "</text>\n";
        svg += "<text class=\"step\" x=\"" + centre + "\" y=\"76\" text-anchor=\"middle\">" +
               std::to_string(column + 1) + "</text>\n";
        // Steps that are also trace lines get the stronger blue, the others the paler one; the
        // last step is red either way.
        const char *fill = breaking ? "#d62728" : trace_kind_of(step.act) ? "#1f5fbf" : "#8fa8cf";
        // The third column starts at 120 + 2 * 34 = 188, so its bar runs from 191 to 219.
        svg += "<rect class=\"" + std::string(breaking ? "breaking" : "did") + "\" x=\"" +
               std::to_string(x + 3) + "\" y=\"" + std::to_string(y + 30) + "\" width=\"" +
               std::to_string(column_width - 6) + "\" height=\"" + std::to_string(lane_height - 36) +
               "\" rx=\"3\" fill=\"" + fill + "\" fill-opacity=\"0.25\" stroke=\"" + fill + "\"" +
               (breaking ? " stroke-width=\"3\"" : "") + "/>\n";
        // Turned about its starting point, so the words run upwards from 6 above the bar's foot.
        // The 4 to the right puts the middle of the letters, not their baseline, near the column's
        // centre.
        svg += "<text class=\"what\" transform=\"translate(" + std::to_string(x + column_width / 2 + 4) +
               " " + std::to_string(y + lane_height - 12) + ") rotate(-90)\">" + xml_escaped(what_of(step)) +
               "</text>\n";
    }
    svg += "</svg>\n";
    return svg;
}

}  // namespace pellmar::explore
