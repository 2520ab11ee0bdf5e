// SPDX-License-Identifier: MIT
// The progress line of pellmar-trace run.
#include "trace/progress_line.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using pellmar::trace::format_elapsed;
using pellmar::trace::format_progress;
using pellmar::trace::Progress;

TEST(TraceLibraryProgressLine, ShowsItemsShareElapsedRateAndBuffer)
{
    // 1234 of 20000 is 6.17%, shown as 6.2%, and 1234 / 2.5 s is 493.6, shown as 494. The empty
    // last field puts no word in front, and width 0 means no cutting.
    const Progress progress{1234, 20000, 2.5, 3, 5, {}};
    EXPECT_EQ(format_progress(progress, 0),
              "consumed 1234/20000 items  6.2%  elapsed 2.5 s  494 items/s  buffer 3/5");
}

TEST(TraceLibraryProgressLine, NothingYet)
{
    // With no time elapsed the rate is shown as 0 rather than divided by zero.
    EXPECT_EQ(format_progress(Progress{0, 10, 0, 0, 1, {}}, 0),
              "consumed 0/10 items  0.0%  elapsed 0.0 s  0 items/s  buffer 0/1");
    // Unknown total (no valid numbers): no division by zero.
    EXPECT_EQ(format_progress(Progress{3, 0, 1, 0, 0, {}}, 0),
              "consumed 3/0 items  0.0%  elapsed 1.0 s  3 items/s  buffer 0/0");
}

TEST(TraceLibraryProgressLine, SaysHowTheLinesCome)
{
    for (const std::string_view buffering : {"live", "block-buffered"}) {
        const Progress progress{22, 40, 4.9, 1, 2, buffering};
        EXPECT_EQ(format_progress(progress, 0),
                  std::string(buffering) + "  consumed 22/40 items  55.0%  elapsed 4.9 s  4 items/s  buffer 1/2");
    }
}

TEST(TraceLibraryProgressLine, IsCutToTheTerminalBetweenFields)
{
    const Progress progress{1234, 20000, 2.5, 3, 5, {}};
    // Between fields, never inside one: "6.2" alone would read as a share.
    EXPECT_EQ(format_progress(progress, 20), "consumed 1234/20000");
    // Thirty characters would end inside "6.2%", so the cut falls back to "items" and drops the
    // blanks after it.
    EXPECT_EQ(format_progress(progress, 30), "consumed 1234/20000 items");
    EXPECT_EQ(format_progress(progress, 12), "consumed");
    EXPECT_EQ(format_progress(progress, 5), "consu");  // no blank to cut at
    // A width beyond the line's length changes nothing, the same as 0.
    EXPECT_EQ(format_progress(progress, 500), format_progress(progress, 0));
}

TEST(TraceLibraryProgressLine, ElapsedTime)
{
    // Tenths are shown below a minute only; from 60 s on, the fraction is dropped, not rounded, so
    // 62.9 gives 1:02. Hours appear from 3600 s and do not turn into days: 90000 s is 25:00:00.
    const struct {
        double seconds;
        const char *shown;
    } cases[] = {{0, "0.0 s"},    {59.94, "59.9 s"}, {60, "1:00"},      {62.9, "1:02"},
                 {3599, "59:59"}, {3600, "1:00:00"}, {3723, "1:02:03"}, {90000, "25:00:00"}};
    for (const auto &c : cases) {
        EXPECT_EQ(format_elapsed(c.seconds), c.shown) << c.seconds;
    }
}

}  // namespace
