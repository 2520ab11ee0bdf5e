// SPDX-License-Identifier: MIT
// The options of watching a run live and of seeing inside a millisecond:
// run --live and --no-live and the choice between them, plot --steps,
// export --format.
#include "tool/command_line.h"
#include "tool/live_output.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using namespace pellmar::tool;
using namespace pellmar::trace;

ParsedCommandLine parse(std::vector<std::string> arguments)
{
    return parse_command_line(arguments);
}

TEST(PellmarTraceLiveOptions, RunTakesLiveOrNoLive)
{
    const struct {
        std::vector<std::string> options;
        std::optional<bool> live;
    } cases[] = {
        {{}, std::nullopt}, {{"--live"}, true}, {{"--no-live"}, false}, {{"--live", "--live"}, true}};
    for (const auto &c : cases) {
        std::vector<std::string> arguments{"run"};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        // The six numbers come after the options and are the same in every case, so the cases
        // differ only in the live setting. Giving --live twice is accepted and means the same as
        // once.
        arguments.insert(arguments.end(), {"2", "1", "1", "40", "200", "200"});
        const auto parsed = parse(arguments);
        ASSERT_TRUE(std::holds_alternative<Invocation>(parsed)) << c.options.size();
        EXPECT_EQ(std::get<Invocation>(parsed).live, c.live) << c.options.size();
    }
}

TEST(PellmarTraceLiveOptions, RefusedWhereTheyDoNotBelong)
{
    // Messages are compared in full, so a change of wording in the parser has to be made here too.
    // Several rows give a verb an option that another verb takes, such as --steps, which plot
    // accepts and run refuses.
    const struct {
        std::vector<std::string> arguments;
        std::string message;
    } cases[] = {
        {{"run", "--live", "--no-live", "1", "1", "1", "1", "1", "1"}, "give --live or --no-live, not both"},
        {{"run", "--steps", "1", "1", "1", "1", "1", "1"}, "unknown option \"--steps\""},
        {{"stats", "--live"}, "unknown option \"--live\""},
        {{"export", "-o", "x", "--format", "perfetto"},
         "--format takes traceevent or speedscope, not \"perfetto\""},
        {{"export", "-o", "x", "--format"}, "--format needs traceevent or speedscope"},
        {{"plot", "-o", "x", "--format", "speedscope"}, "unknown option \"--format\""},
    };
    for (const auto &c : cases) {
        const auto parsed = parse(c.arguments);
        // get_if gives null when the command line was accepted, so the assertion has to stop the
        // test before error is read.
        const auto *error = std::get_if<UsageError>(&parsed);
        ASSERT_NE(error, nullptr) << c.message;
        EXPECT_EQ(error->message, c.message);
    }
}

TEST(PellmarTraceLiveOptions, PlotStepsAndExportFormat)
{
    // The -o right after --steps is still read as an option, which shows that --steps takes no
    // value.
    const auto steps = parse({"plot", "--steps", "-o", "s.svg", "--from", "3", "t"});
    ASSERT_TRUE(std::holds_alternative<Invocation>(steps));
    EXPECT_TRUE(std::get<Invocation>(steps).steps);
    EXPECT_FALSE(std::get<Invocation>(parse({"plot", "-o", "s.svg"})).steps);
    for (const auto &[word, format] : {std::pair{"traceevent", ExportFormat::trace_event},
                                       std::pair{"speedscope", ExportFormat::speedscope}}) {
        const auto parsed = parse({"export", "--format", word, "-o", "x.json"});
        ASSERT_TRUE(std::holds_alternative<Invocation>(parsed)) << word;
        EXPECT_EQ(std::get<Invocation>(parsed).export_format, format);
    }
    // Leaving --format out means the trace event format.
    EXPECT_EQ(std::get<Invocation>(parse({"export", "-o", "x.json"})).export_format,
              ExportFormat::trace_event);
}

// The slower side sets the bound. In the second row producers manage 3000 / 10.5, about 286 items
// a second, and consumers 2000 / 25.5, about 78, so the result is about 314 lines. The limit
// itself counts as live: delays of 7 ms have a mean of 4 and give exactly 1000 lines, while 6 ms
// have a mean of 3.5 and give about 1143, which is block-buffered.
TEST(PellmarTraceLiveOptions, LiveWhenTheNumbersAllowFewLinesASecond)
{
    // Four lines an item, at most P / mean producer delay and C / mean
    // consumer delay items a second, the mean of 1..D ms being (D + 1) / 2.
    const struct {
        RunConfig config;
        double lines_per_second;
        bool live;
    } cases[] = {
        {{2, 1, 1, 40, 200, 200}, 4 * 1000.0 / 100.5, true},
        {{4, 3, 2, 40, 20, 50}, 4 * 2000.0 / 25.5, true},
        {{3, 2, 2, 300, 5, 5}, 4 * 2000.0 / 3, false},
        {{10, 100, 100, 100000, 1, 1}, 4 * 100000.0, false},
        // 250 items a second: exactly the thousand lines.
        {{1, 1, 1, 10, 7, 7}, 1000, true},
        {{1, 1, 1, 10, 6, 6}, 4 * 1000.0 / 3.5, false},
        // Numbers far beyond any run: the bound is tiny or huge, never NaN.
        {{2147483647, 2147483647, 1, 2147483647, 1, 2147483647}, 4 * 1000.0 / 1073741824.0, true},
        {{1, 2147483647, 2147483647, 1, 1, 1}, 4 * 2147483647000.0, false},
    };
    for (const auto &c : cases) {
        // Compared with a tolerance of a few units in the last place, since the expected values
        // may be rounded in a different order of operations.
        EXPECT_DOUBLE_EQ(bound_lines_per_second(c.config), c.lines_per_second);
        EXPECT_EQ(choose_live(c.config, std::nullopt), c.live) << c.lines_per_second;
        // An explicit choice wins over the bound in both directions, which each row confirms
        // whatever its own rate is.
        EXPECT_TRUE(choose_live(c.config, true));
        EXPECT_FALSE(choose_live(c.config, false));
    }
    EXPECT_EQ(buffering_word(true), "live");
    EXPECT_EQ(buffering_word(false), "block-buffered");
}

}  // namespace
