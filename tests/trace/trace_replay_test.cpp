// SPDX-License-Identifier: MIT
// A trace's lines as the replay's steps: each worker's state and items and
// the count at every step of a small hand-made run, the window's opening,
// the windows refused with one that fits, and the page that holds them.
#include "trace/trace_replay.h"
#include "support/synthetic_trace.h"
#include "trace/replay_page.h"
#include "trace/trace_check.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace {

using pellmar::trace::ReplayRefusal;
using pellmar::trace::ReplayScript;
using pellmar::trace::ReplayState;
using pellmar::trace::ReplayWorker;
using pellmar::trace::RunConfig;
using pellmar::trace::TimeWindow;
using pellmar::trace::TraceReplay;

// Capacity 2, one producer, two consumers, two items, the consumers' delay
// 3 ms: consumer 1 never gets an item, and its start delay ends at line 5.
constexpr RunConfig small{2, 1, 2, 2, 1, 3};
constexpr const char *small_trace =
    "at time 1 producer 0 produced item\n"
    "at time 1 producer 0 adding item, count now 1\n"
    "at time 2 producer 0 produced item\n"
    "at time 2 producer 0 adding item, count now 2\n"
    "at time 3 consumer 0 removing item, count now 1\n"
    "at time 4 consumer 0 consumed item\n"
    "at time 4 consumer 0 removing item, count now 0\n"
    "at time 5 consumer 0 consumed item\n";

std::variant<ReplayScript, ReplayRefusal> replayed(const std::string &trace, const RunConfig &config,
                                                   TimeWindow window, std::size_t most_steps = 20000)
{
    TraceReplay replay(config, window, most_steps);
    const auto verdict = pellmar::trace::read_trace(trace, config, false, replay);
    EXPECT_TRUE(verdict.ok) << pellmar::trace::describe(verdict);
    return replay.finish("the run");
}

ReplayScript script_of(const std::string &trace, const RunConfig &config, TimeWindow window = {})
{
    auto result = replayed(trace, config, window);
    if (const auto *refused = std::get_if<ReplayRefusal>(&result)) {
        ADD_FAILURE() << refused->message;
        return {};
    }
    return std::get<ReplayScript>(result);
}

// Every worker after each step, the opening first: the steps' changes
// folded in, as the page folds them.
std::vector<std::vector<ReplayWorker>> every_step(const ReplayScript &script)
{
    std::vector<std::vector<ReplayWorker>> all{script.opening};
    for (const auto &step : script.steps) {
        all.push_back(all.back());
        for (const auto &change : step.changes) {
            all.back().at(change.worker) = change.now;
        }
    }
    return all;
}

constexpr ReplayState making = ReplayState::making_item;
constexpr ReplayState room = ReplayState::waiting_for_room;
constexpr ReplayState holding = ReplayState::holding_monitor;
constexpr ReplayState waiting = ReplayState::waiting_for_item;
constexpr ReplayState delay = ReplayState::start_delay;

struct Expected {
    int32_t count;
    std::vector<ReplayWorker> workers;  // producer 0, consumer 0, consumer 1
};

void expect_steps(const ReplayScript &script, const std::vector<Expected> &expected, uint64_t first_line)
{
    const auto all = every_step(script);
    ASSERT_EQ(all.size(), expected.size());
    for (std::size_t step = 0; step < expected.size(); ++step) {
        const int32_t count = step == 0 ? script.opening_count : script.steps[step - 1].count;
        EXPECT_EQ(count, expected[step].count) << "step " << step;
        for (std::size_t worker = 0; worker < all[step].size(); ++worker) {
            EXPECT_EQ(all[step][worker].state, expected[step].workers[worker].state)
                << "step " << step << ", " << script.workers[worker];
            EXPECT_EQ(all[step][worker].items, expected[step].workers[worker].items)
                << "step " << step << ", " << script.workers[worker];
        }
        if (step > 0) {
            EXPECT_EQ(script.steps[step - 1].number, first_line + step - 1);
        }
    }
}

TEST(TraceLibraryReplay, EachStepShowsTheCountAndEveryWorkersStateAndItems)
{
    const ReplayScript script = script_of(small_trace, small);
    EXPECT_EQ(script.workers, (std::vector<std::string>{"producer 0", "consumer 0", "consumer 1"}));
    EXPECT_EQ(script.capacity, 2);
    expect_steps(script,
                 {
                     {0, {{making, 0}, {delay, 0}, {delay, 0}}},
                     {0, {{room, 0}, {delay, 0}, {delay, 0}}},
                     {1, {{holding, 1}, {delay, 0}, {delay, 0}}},  // it adds with the lock held
                     {1, {{room, 1}, {delay, 0}, {delay, 0}}},
                     {2, {{holding, 2}, {delay, 0}, {delay, 0}}},
                     // At 3 ms the consumers' delay is over, also for the one without a line.
                     {1, {{making, 2}, {holding, 0}, {waiting, 0}}},
                     {1, {{making, 2}, {waiting, 1}, {waiting, 0}}},
                     {0, {{making, 2}, {holding, 1}, {waiting, 0}}},
                     {0, {{making, 2}, {waiting, 2}, {waiting, 0}}},
                 },
                 1);
    ASSERT_EQ(script.steps.size(), 8U);
    EXPECT_EQ(script.steps[4].words, "at time 3 consumer 0 removing item, count now 1");
    EXPECT_EQ(script.steps[4].actor, 1U);
}

TEST(TraceLibraryReplay, AWindowOpensWithWhatItsFirstLineFound)
{
    // Lines 3 to 7 have times from 2 to 4; the window opens as the whole
    // trace stands at line 2, the producer adding its first item.
    const ReplayScript script = script_of(small_trace, small, {2, 4});
    expect_steps(script,
                 {
                     {1, {{holding, 1}, {delay, 0}, {delay, 0}}},
                     {1, {{room, 1}, {delay, 0}, {delay, 0}}},
                     {2, {{holding, 2}, {delay, 0}, {delay, 0}}},
                     {1, {{making, 2}, {holding, 0}, {waiting, 0}}},
                     {1, {{making, 2}, {waiting, 1}, {waiting, 0}}},
                     {0, {{making, 2}, {holding, 1}, {waiting, 0}}},
                 },
                 3);
}

TEST(TraceLibraryReplay, WithoutTheNumbersTheDelayEndsAtTheFirstRemoval)
{
    TraceReplay replay(std::nullopt, {});
    const auto verdict = pellmar::trace::read_trace(small_trace, std::nullopt, false, replay);
    ASSERT_TRUE(verdict.ok);
    const auto script = std::get<ReplayScript>(replay.finish("t"));
    EXPECT_EQ(script.capacity, 0);  // the page takes the highest count
    EXPECT_EQ(script.workers, (std::vector<std::string>{"producer 0", "consumer 0"}));
    EXPECT_EQ(script.opening[1].state, delay);
    EXPECT_EQ(every_step(script)[5][1].state, holding);
}

// 200 items, 4 lines each: item i produced, added and removed at 5 + 2i ms,
// consumed at 6 + 2i; 800 lines from 5 to 404 ms. Up to 5 + 2k ms there
// are 4k + 3 lines, up to 6 + 2k, 4k + 4.
constexpr RunConfig long_run{1, 2, 2, 200, 10, 5};

TEST(TraceLibraryReplay, AWindowOfTooManyLinesIsRefusedWithOneThatFits)
{
    const struct {
        const char *what;
        TimeWindow window;
        std::size_t most;
        std::string message;
        std::optional<TimeWindow> fits;
    } cases[] = {
        {"the whole trace",
         {},
         100,
         "the trace holds 800 lines; replay shows at most 100: narrow it: --from 0 --to 54",
         TimeWindow{0, 54}},
        {"a window from --from",
         {105, std::nullopt},
         100,
         "the window 105- ms holds 600 lines; replay shows at most 100: narrow it: --from 105 --to 154",
         TimeWindow{105, 154}},
        {"one ms of more lines",
         {5, 5},
         2,
         "the window 5-5 ms holds 3 lines; replay shows at most 2: no window of whole ms fits: 5 ms alone "
         "holds 3 lines",
         std::nullopt},
    };
    const std::string trace = pellmar_test::synthetic_trace(long_run);
    for (const auto &refused : cases) {
        const auto result = replayed(trace, long_run, refused.window, refused.most);
        const auto *refusal = std::get_if<ReplayRefusal>(&result);
        ASSERT_NE(refusal, nullptr) << refused.what;
        EXPECT_EQ(refusal->message, refused.message) << refused.what;
        if (refused.fits) {
            // The window named fits, and one more ms would not.
            const auto fitting = replayed(trace, long_run, *refused.fits, refused.most);
            ASSERT_TRUE(std::holds_alternative<ReplayScript>(fitting)) << refused.what;
            EXPECT_LE(std::get<ReplayScript>(fitting).steps.size(), refused.most) << refused.what;
            const TimeWindow wider{refused.fits->from_ms, *refused.fits->to_ms + 1};
            EXPECT_TRUE(std::holds_alternative<ReplayRefusal>(replayed(trace, long_run, wider, refused.most)))
                << refused.what;
        }
    }
}

TEST(TraceLibraryReplay, AWindowWithoutALineGivesNoStepsAndIsSaid)
{
    TraceReplay replay(long_run, {1, 4}, 100);  // the first line is at 5 ms
    ASSERT_TRUE(
        pellmar::trace::read_trace(pellmar_test::synthetic_trace(long_run), long_run, false, replay).ok);
    EXPECT_TRUE(std::get<ReplayScript>(replay.finish("t")).steps.empty());
    EXPECT_EQ(replay.no_line_note(),
              "the window 1-4 ms holds no line of the run, which runs from 0 to 404 ms");
}

TEST(TraceLibraryReplay, StatesAreNamedAsTheWorkersStretches)
{
    using pellmar::trace::StretchKind;
    for (const auto &[state, kind] :
         {std::pair{making, StretchKind::making_item}, std::pair{room, StretchKind::waiting_for_room},
          std::pair{waiting, StretchKind::waiting_for_item},
          std::pair{ReplayState::using_item, StretchKind::using_item},
          std::pair{delay, StretchKind::start_delay}}) {
        EXPECT_EQ(pellmar::trace::replay_state_name(state), pellmar::trace::stretch_kind_name(kind));
    }
}

std::size_t occurrences(const std::string &text, const std::string &what)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++n;
    }
    return n;
}

TEST(TraceLibraryReplayPage, HoldsEverythingItNeedsAndNoWordsCanBreakOutOfIt)
{
    ReplayScript script;
    script.title = "a <b>title</b> & more";
    script.workers = {"producer \"0\"", "consumer 0"};
    script.opening = {{}, {}};
    pellmar::trace::ReplayStep step;
    step.number = 1;
    step.words = "</script><script>alert(1)</script>\\ \x01";
    step.finding = "</SCRIPT> too";
    script.steps.push_back(step);
    const std::string page = pellmar::trace::replay_page(script);
    EXPECT_EQ(occurrences(page, "</script>"), 2U);  // the data's element and the script's
    EXPECT_EQ(occurrences(page, "<script"), 2U);
    EXPECT_NE(page.find("\\u003c/script>\\u003cscript>alert(1)\\u003c/script>\\\\ \\u0001"),
              std::string::npos);
    EXPECT_NE(page.find("\\u003c/SCRIPT> too"), std::string::npos);
    EXPECT_NE(page.find("<title>a &lt;b&gt;title&lt;/b&gt; &amp; more</title>"), std::string::npos);
    EXPECT_NE(page.find("\"producer \\\"0\\\"\""), std::string::npos);
    // Nothing is fetched: no address and no element that loads one.
    for (const char *fetch : {"http:", "https:", " src=", " href=", "@import", "url("}) {
        EXPECT_EQ(page.find(fetch), std::string::npos) << fetch;
    }
}

}  // namespace
