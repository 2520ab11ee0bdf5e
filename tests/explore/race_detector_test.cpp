// SPDX-License-Identifier: MIT
// The race detector on its own: which bytes' histories it tells the state
// key, after accesses that a lock or a hand-over orders, so that none of
// them races.
#include "explore/engine/race_detector.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace pellmar::explore::engine {
namespace {

struct Touch {
    int thread;
    bool write;
    bool locked;
};

struct ExposureCase {
    const char *name;
    std::vector<Touch> touches;
    bool told;  // whether the byte's history enters the key
};

class Exposure : public testing::TestWithParam<ExposureCase> {};

TEST_P(Exposure, ABytesHistoryIsToldOnceTwoThreadsTouchedItOneWithoutALock)
{
    static const int32_t data = 0;
    static const int handed_over = 0;                    // what each thread gives the next
    const auto at = reinterpret_cast<uintptr_t>(&data);  // NOLINT: an address, compared only
    races::reset(2);
    std::size_t step = 0;
    int last = -1;
    for (const Touch &touch : GetParam().touches) {
        if (last >= 0 && last != touch.thread) {
            races::release(last, &handed_over);
            races::acquire(touch.thread, &handed_over);
        }
        last = touch.thread;
        EXPECT_FALSE(races::access(touch.thread, at, 1, touch.write, ++step, touch.locked, 0).has_value());
    }
    EXPECT_EQ(GetParam().told, !races::visibility(at, 1).empty()) << races::visibility(at, 1);
}

INSTANTIATE_TEST_SUITE_P(
    RaceDetector, Exposure,
    testing::Values(
        ExposureCase{"first_unlocked_then_another_thread_locked", {{0, true, false}, {1, false, true}}, true},
        ExposureCase{
            "first_unlocked_then_another_thread_unlocked", {{0, true, false}, {1, false, false}}, true},
        ExposureCase{"first_locked_then_another_thread_unlocked", {{0, true, true}, {1, false, false}}, true},
        ExposureCase{"unlocked_after_both_threads_locked",
                     {{0, true, true}, {1, true, true}, {0, false, false}},
                     true},
        ExposureCase{"always_under_a_lock", {{0, true, true}, {1, true, true}, {0, false, true}}, false},
        ExposureCase{"one_thread_only", {{0, true, false}, {0, false, false}}, false}),
    [](const testing::TestParamInfo<ExposureCase> &param) { return param.param.name; });

struct Pair {
    const char *name;
    bool first_atomic;
    bool second_atomic;
    bool second_write;
    bool races;  // a write by thread 0, then this access by thread 1, nothing between
};

class Unordered : public testing::TestWithParam<Pair> {};

TEST_P(Unordered, TwoAccessesRaceUnlessBothAreAtomic)
{
    static const int32_t data = 0;
    const auto at = reinterpret_cast<uintptr_t>(&data);  // NOLINT: an address, compared only
    races::reset(2);
    EXPECT_FALSE(races::access(0, at, 4, true, 1, false, 0, GetParam().first_atomic).has_value());
    EXPECT_EQ(
        GetParam().races,
        races::access(1, at, 4, GetParam().second_write, 2, false, 0, GetParam().second_atomic).has_value());
}

INSTANTIATE_TEST_SUITE_P(RaceDetector, Unordered,
                         testing::Values(Pair{"plain_then_plain_read", false, false, false, true},
                                         Pair{"plain_then_atomic_read", false, true, false, true},
                                         Pair{"atomic_then_plain_read", true, false, false, true},
                                         Pair{"atomic_then_plain_write", true, false, true, true},
                                         Pair{"atomic_then_atomic_read", true, true, false, false},
                                         Pair{"atomic_then_atomic_write", true, true, true, false}),
                         [](const testing::TestParamInfo<Pair> &param) { return param.param.name; });

}  // namespace
}  // namespace pellmar::explore::engine
