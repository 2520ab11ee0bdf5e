// SPDX-License-Identifier: MIT
// The picture of a run line by line: which lines it draws, and the windows
// it refuses or draws empty, on a synthetic trace whose times are known.
#include "trace/step_plot.h"
#include "support/synthetic_trace.h"
#include "trace/trace_check.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <variant>

namespace {

using pellmar::trace::RunConfig;
using pellmar::trace::StepPlot;
using pellmar::trace::StepPlotRefusal;
using pellmar::trace::TimeWindow;

// 200 items, 4 lines each: item i produced, added and removed at 5 + 2i ms,
// consumed at 6 + 2i; 800 lines from 5 to 404 ms.
constexpr RunConfig config{1, 2, 2, 200, 10, 5};

// Runs the whole synthetic trace through a StepPlot made for the window, then has finish() settle
// the outcome: the SVG text, or a refusal with its message. The trace has to be read before
// finish() is called, since the picture gets its lines from read_trace.
std::variant<std::string, StepPlotRefusal> drawn(TimeWindow window)
{
    StepPlot picture(config, window);
    // The false means the trace may not stop early, so it must be a whole run that keeps to the
    // numbers of config.
    const auto verdict =
        pellmar::trace::read_trace(pellmar_test::synthetic_trace(config), config, false, picture);
    // EXPECT and not ASSERT, because a fatal assertion needs a function that returns void. After a
    // failure here the picture is still finished and returned.
    EXPECT_TRUE(verdict.ok) << pellmar::trace::describe(verdict);
    return picture.finish();
}

// Counts matches by searching again one character after each hit, so overlapping ones count too:
// "aa" is found twice in "aaa".
std::size_t occurrences(const std::string &text, const std::string &what)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++n;
    }
    return n;
}

TEST(TraceLibraryStepPlot, DrawsTheWindowsLines)
{
    // A window with no end gets the first 60 lines from its start; one with an end gets all its
    // lines. Line numbers are those of the whole trace, not of the window: time 105 is item 50 (5
    // + 2 * 50), whose lines are 201 to 204, and its consumed line at 106 is number 204. Up to
    // time 10 there are items 0 to 2, so 12 lines.
    const struct {
        const char *what;
        TimeWindow window;
        std::size_t lines;
        const char *first_line;
    } cases[] = {
        {"the first lines by default", {}, 60, "line 1: at time 5 producer 0 produced item"},
        {"the first lines from --from",
         {105, std::nullopt},
         60,
         "line 201: at time 105 producer 0 produced item"},
        // Times 5 + 2i <= 153: items 0 to 74, less the last one's consumed line at 154.
        {"every line of a window that fits", {5, 153}, 299, "line 1: at time 5 producer 0 produced item"},
        {"a window of one ms", {106, 106}, 1, "line 204: at time 106 consumer 0 consumed item"},
        {"an open start", {std::nullopt, 10}, 12, "line 1: at time 5 producer 0 produced item"},
    };
    for (const auto &c : cases) {
        const auto result = drawn(c.window);
        // Must be fatal: std::get below throws if the result holds the refusal.
        ASSERT_TRUE(std::holds_alternative<std::string>(result)) << c.what;
        const std::string &svg = std::get<std::string>(result);
        EXPECT_EQ(occurrences(svg, "<rect class=\"line\""), c.lines) << c.what;
        // Shows that the title is somewhere in the picture, not that it comes first; together with
        // the count of lines it pins the window.
        EXPECT_NE(svg.find("<title>" + std::string(c.first_line) + "</title>"), std::string::npos) << c.what;
    }
}

TEST(TraceLibraryStepPlot, RefusesWhatItCannotDrawReadably)
{
    // Times up to 400 take in items 0 to 197, the last consumed at 6 + 2 * 197 = 400, hence 198 *
    // 4 = 792 lines. The end proposed, 153, is one below the time of the window's 300th line and
    // leaves 299. With an open start the window is printed with nothing before its dash, and the
    // proposal starts at 0.
    const struct {
        TimeWindow window;
        const char *message;
    } cases[] = {
        {{5, 400},
         "the window 5-400 ms holds 792 lines; plot --steps draws at most 300: narrow it: --from 5 --to 153, "
         "or "
         "--from 5 alone, which draws the first 60 lines from there"},
        {{std::nullopt, 400},
         "the window -400 ms holds 792 lines; plot --steps draws at most 300: narrow it: --from 0 --to 153, "
         "or "
         "--from 0 alone, which draws the first 60 lines from there"},
    };
    for (const auto &c : cases) {
        const auto result = drawn(c.window);
        ASSERT_TRUE(std::holds_alternative<StepPlotRefusal>(result)) << c.message;
        EXPECT_EQ(std::get<StepPlotRefusal>(result).message, c.message);
    }
}

// 200 items of a hand-made trace, each whole at one time: first + i, or
// first for all.
std::string items_at(int64_t first, bool all_at_first)
{
    std::string text;
    // Each item is added and removed before the next is produced, so the count is back at 0 every
    // time and the 800 lines make a valid trace without any numbers.
    for (int64_t i = 0; i < 200; ++i) {
        const std::string at = "at time " + std::to_string(all_at_first ? first : first + i);
        text += at + " producer 0 produced item\n" + at + " producer 0 adding item, count now 1\n" + at +
                " consumer 0 removing item, count now 0\n" + at + " consumer 0 consumed item\n";
    }
    return text;
}

// Without the numbers nothing bounds the times, so they may be negative, and the proposed window
// starts at the trace's own first time instead of 0. From -1000 at one item a ms, the 300th line
// is at -926, so the end named is -927.
TEST(TraceLibraryStepPlot, RefusalsOfHandMadeTracesNameAWindowThatFits)
{
    // With all 800 lines at this one time no choice of end could split them, and there is no
    // earlier time to name, so the message offers only the form without --to.
    constexpr int64_t lowest = std::numeric_limits<int64_t>::min();
    constexpr int64_t highest = std::numeric_limits<int64_t>::max();
    const struct {
        std::string trace;
        TimeWindow window;
        std::string message;
    } cases[] = {
        {items_at(lowest, true),
         {lowest, highest},
         "the window -9223372036854775808-9223372036854775807 ms holds 800 lines; plot --steps draws at most "
         "300: narrow it: --from -9223372036854775808 alone, which draws the first 60 lines from there"},
        {items_at(-1000, false),
         {std::nullopt, 5},
         "the window -5 ms holds 800 lines; plot --steps draws at most 300: narrow it: --from -1000 --to "
         "-927, "
         "or --from -1000 alone, which draws the first 60 lines from there"},
    };
    for (const auto &c : cases) {
        StepPlot picture(std::nullopt, c.window);
        const auto verdict = pellmar::trace::read_trace(c.trace, std::nullopt, true, picture);
        ASSERT_TRUE(verdict.ok) << pellmar::trace::describe(verdict);
        const auto result = picture.finish();
        ASSERT_TRUE(std::holds_alternative<StepPlotRefusal>(result)) << c.message;
        EXPECT_EQ(std::get<StepPlotRefusal>(result).message, c.message);
    }
}

TEST(TraceLibraryStepPlot, AWindowWithoutALineIsDrawnEmptyAndSaid)
{
    // The run is said to start at 0 although its first line is at 5, so 0-4 lies inside the run
    // and is still empty. In "--1" the first dash is the window's and the second is the minus
    // sign.
    const struct {
        TimeWindow window;
        std::optional<std::string> note;
    } cases[] = {
        {{1000, 2000}, "the window 1000-2000 ms holds no line of the run, which runs from 0 to 404 ms"},
        {{2000, std::nullopt}, "the window 2000- ms holds no line of the run, which runs from 0 to 404 ms"},
        {{std::nullopt, -1}, "the window --1 ms holds no line of the run, which runs from 0 to 404 ms"},
        {{0, 4}, "the window 0-4 ms holds no line of the run, which runs from 0 to 404 ms"},
        {{5, 5}, std::nullopt},
    };
    for (const auto &c : cases) {
        // Does not go through drawn(), because the picture itself is needed after finish() to ask
        // for its note.
        StepPlot picture(config, c.window);
        const auto verdict =
            pellmar::trace::read_trace(pellmar_test::synthetic_trace(config), config, false, picture);
        ASSERT_TRUE(verdict.ok) << pellmar::trace::describe(verdict);
        const auto result = picture.finish();
        ASSERT_TRUE(std::holds_alternative<std::string>(result)) << c.note.value_or("5-5");
        const std::string &svg = std::get<std::string>(result);
        // Holds both ways: no line is drawn exactly when a note is expected. The window 5-5 has
        // three lines, item 0 produced, added and removed, and so no note.
        EXPECT_EQ(occurrences(svg, "<rect class=\"line\"") == 0, c.note.has_value()) << svg;
        EXPECT_NE(svg.find("</svg>"), std::string::npos);
        EXPECT_EQ(picture.no_line_note(), c.note);
    }
}

// A line with the same time as the one before it gets no time label of its own, so twelve lines
// carry only six, for 5 to 10 ms.
TEST(TraceLibraryStepPlot, EachColumnTimedWhereTheTimeChanges)
{
    // Lines 1-12: times 5 5 5 6 7 7 7 8 9 9 9 10: six changes.
    const auto result = drawn({std::nullopt, 10});
    ASSERT_TRUE(std::holds_alternative<std::string>(result));
    EXPECT_EQ(occurrences(std::get<std::string>(result), "<text class=\"time\""), 6U);
}

}  // namespace
