// SPDX-License-Identifier: MIT
// The records pellmar-explore's processes hand one another: any bytes in a
// line's rest come back as they went, a line cut short is left out, and the
// options the front end read reach the explorer as they were read.
#include "explore/common/explore_options.h"
#include "explore/common/record_lines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace explore = pellmar::explore;

namespace {

using explore::record_line;
using explore::record_lines;

// Sends data through the text records and compares what comes back with what went in. The first
// two tests work on single lines, written by record_line and split again by record_lines; the last
// takes whole option sets from parse_explore_options through options_record and options_of_record.
// Expected option values come from the parsed options themselves, so these tests check the
// hand-over and not the parsing.
TEST(ExploreRecords, EachRestComesBackAsItWent)
{
    // Each rest is a way to upset a line format: an empty one, a line feed that would end the line
    // early, a backslash followed by x41 that must not come back as the letter A, and a control
    // byte. The last needs its length, 3 + 1 + 4 = 8, or the string would stop at the nul.
    const std::vector<std::string> rests{"",
                                         "0.125",
                                         "every thread waits, count 2",
                                         "a\nline feed",
                                         "back\\slash and \\x41",
                                         "\x1b[31m",
                                         std::string("nul\0byte", 8)};
    std::string record;
    for (const std::string &rest : rests) {
        record += record_line("word", rest);
    }
    // All lines are read back from one string, so a line feed left bare would show as an extra
    // line in the count.
    const auto lines = record_lines(record);
    ASSERT_EQ(lines.size(), rests.size());
    for (std::size_t index = 0; index < rests.size(); ++index) {
        EXPECT_EQ(lines[index].word, "word");
        EXPECT_EQ(lines[index].rest, rests[index]) << index;
    }
}

TEST(ExploreRecords, ALineCutShortIsLeftOut)
{
    // The last word has no line feed after it, so two of the three lines count.
    const auto lines = record_lines("schedules 12\nstates 3\nend");
    ASSERT_EQ(lines.size(), 2U);
    EXPECT_EQ(lines[1].word, "states");
    EXPECT_EQ(lines[1].rest, "3");
    EXPECT_TRUE(record_lines("").empty());
}

TEST(ExploreRecords, TheOptionsReachTheExplorerAsTheFrontEndReadThem)
{
    const std::vector<std::vector<std::string>> command_lines{
        {"m.c"},
        {"--producers", "3", "--consumers", "1", "--capacity", "4", "--items", "5", "m.c"},
        {"--random", "20", "--seed", "0012345", "--discipline", "m.c"},
        {"--trace", "we\nird\\name", "--plot", "p q.svg", "--replay", "-", "m.c"},
        {"--all", "--time-limit", "90", "--hang-bound", "2", "--parallel", "m.c"},
    };
    for (const auto &words : command_lines) {
        // Fresh for each command line, so no option carries over from the one before.
        explore::ExploreOptions read;
        std::string why;
        ASSERT_TRUE(explore::parse_explore_options(words, read, why)) << why;
        // Set for each command line, though only one gives a time limit, to show below that the
        // deadline is dropped without one. The number is too large for 32 bits, so a narrower
        // field on the way would change it.
        read.deadline_ms = 1234567890123;  // the front end's, from its clock
        read.results_path = "/tmp/x y/results.json";
        const explore::ExploreOptions handed = explore::options_of_record(explore::options_record(read));
        EXPECT_EQ(handed.range.largest_producers, read.range.largest_producers);
        EXPECT_EQ(handed.range.largest_consumers, read.range.largest_consumers);
        EXPECT_EQ(handed.range.largest_capacity, read.range.largest_capacity);
        EXPECT_EQ(handed.range.largest_items, read.range.largest_items);
        EXPECT_EQ(handed.random_schedules, read.random_schedules);
        EXPECT_EQ(handed.seed, read.seed);
        EXPECT_EQ(handed.discipline, read.discipline);
        EXPECT_EQ(handed.trace_path, read.trace_path);
        EXPECT_EQ(handed.plot_path, read.plot_path);
        EXPECT_EQ(handed.replay_path, read.replay_path);
        EXPECT_EQ(handed.all, read.all);
        EXPECT_EQ(handed.time_limit_s, read.time_limit_s);
        EXPECT_EQ(handed.hang_bound_s, read.hang_bound_s);
        EXPECT_EQ(handed.parallel, read.parallel);
        EXPECT_EQ(handed.results_path, read.results_path);
        // With the limit of 90 the deadline must arrive unchanged; where the limit read is not
        // above 0, the explorer must see 0.
        EXPECT_EQ(handed.deadline_ms, read.time_limit_s > 0 ? read.deadline_ms : 0)
            << "only with a time limit";
        EXPECT_EQ(handed.monitor_files, read.monitor_files)
            << "the names that the steps' places are given in";
    }
}

}  // namespace
