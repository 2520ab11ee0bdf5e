// SPDX-License-Identifier: MIT
// The monitor and atomic_increment, through the module's public interface.
#include "pellmar.h"  // first: the header must stand on its own

#include "support/bounded_wait.h"
#include "support/case_name.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <memory>
#include <string>
#include <vector>

using pellmar_test::BoundedThread;
using pellmar_test::hang_bound;
using pellmar_test::stays_false;
using pellmar_test::wait_until;
using namespace std::chrono_literals;

// ---- buffer actions of this test program ----------------------------------
//
// Plain integers, touched only by the buffer actions: if the monitor let two
// of them run at once, ThreadSanitizer would report the race.

namespace {

// What the buffer actions saw, counted apart from the monitor's own count so that the two can
// disagree. Both extremes start at 0: lowest stays there unless a get runs on an empty buffer,
// which would make it -1.
struct BufferRecord {
    int32_t capacity = 0;
    int32_t in_buffer = 0;
    int32_t highest = 0;
    int32_t lowest = 0;
    long puts = 0;
    long gets = 0;
    std::vector<long> puts_by_id;
    std::vector<long> gets_by_id;
    long ids_out_of_range = 0;
};

BufferRecord record;  // NOLINT(cppcoreguidelines-avoid-non-const-global-variables): the buffer actions' state

// An id outside the vector is tallied rather than used as an index. With 16 ids, 0 to 15 land in
// by_id, while -1 or 16 adds to ids_out_of_range, which the competition test expects to be 0.
void count_for(std::vector<long> &by_id, int32_t id)
{
    if (id < 0 || static_cast<std::size_t>(id) >= by_id.size()) {
        ++record.ids_out_of_range;
        return;
    }
    ++by_id[static_cast<std::size_t>(id)];
}

}  // namespace

// Defined outside the unnamed namespace so that the module can link to it. The peak is taken after
// the increment, so a put into a full buffer of capacity 2 would show as 3.
void simulate_put(int32_t producer_id)
{
    ++record.in_buffer;
    ++record.puts;
    record.highest = std::max(record.highest, record.in_buffer);
    count_for(record.puts_by_id, producer_id);
}

// Mirror of simulate_put: the minimum is taken after the decrement, so a get that went through
// with nothing stored is recorded as a negative count.
void simulate_get(int32_t consumer_id)
{
    --record.in_buffer;
    ++record.gets;
    record.lowest = std::min(record.lowest, record.in_buffer);
    count_for(record.gets_by_id, consumer_id);
}

namespace {

// Each test runs one init_synch .. end_synch cycle and leaves the buffer empty.
class Monitor : public ::testing::Test {
protected:
    // Called by the test bodies, not from SetUp, because the capacity differs from test to test.
    // It must come before the first put or get: the fresh record has empty vectors, and until they
    // are sized every id would count as out of range. The default leaves room for ids 0 to 15.
    void start(int32_t capacity, std::size_t ids = 16)
    {
        record = BufferRecord{};
        record.capacity = capacity;
        record.puts_by_id.assign(ids, 0);
        record.gets_by_id.assign(ids, 0);
        init_synch(capacity);
    }
    // GoogleTest runs this even when a failed ASSERT leaves the body early, so the cycle begun by
    // start() is still ended.
    void TearDown() override { end_synch(); }
};

TEST_F(Monitor, GetOnEmptyBufferBlocksUntilAPutCompletes)
{
    start(1);
    BoundedThread consumer([] { simulate_get_with_synch(7); });
    // Without this wait, a consumer that had not yet run would look the same as one that is
    // blocked, and the next check would pass for nothing.
    ASSERT_TRUE(wait_until([&] { return consumer.started(); }, hang_bound));
    EXPECT_TRUE(stays_false([&] { return consumer.returned(); }, 200ms))
        << "get returned from an empty buffer";
    EXPECT_EQ(record.gets, 0);

    simulate_put_with_synch(3);
    // The join comes before the record is read again, as its fields are plain integers that the
    // consumer's thread writes.
    consumer.join_within(hang_bound);
    EXPECT_EQ(record.puts_by_id[3], 1);
    EXPECT_EQ(record.gets_by_id[7], 1);
    EXPECT_EQ(record.in_buffer, 0);
}

// Two puts fill capacity 2 and the third must block. One get takes the count from 2 to 1 and the
// waiting put brings it back to 2, so the peak stays at 2 if the put really waited.
TEST_F(Monitor, PutOnFullBufferBlocksUntilAGetCompletes)
{
    start(2);
    simulate_put_with_synch(0);
    simulate_put_with_synch(1);
    BoundedThread producer([] { simulate_put_with_synch(2); });
    ASSERT_TRUE(wait_until([&] { return producer.started(); }, hang_bound));
    EXPECT_TRUE(stays_false([&] { return producer.returned(); }, 200ms)) << "put returned into a full buffer";
    EXPECT_EQ(record.puts, 2);

    simulate_get_with_synch(5);
    producer.join_within(hang_bound);
    EXPECT_EQ(record.in_buffer, 2);
    EXPECT_EQ(record.highest, 2);
    // Two more gets empty the buffer, which makes three by id 5 along with the one that freed the
    // producer.
    simulate_get_with_synch(5);
    simulate_get_with_synch(5);
    EXPECT_EQ(record.gets_by_id[5], 3);
}

// Blocked waiters of one role; the other role frees them one operation at a
// time, and each operation must let exactly one of them through.
enum class BlockedRole { producers, consumers };

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// type it prints.
void PrintTo(BlockedRole role, std::ostream *out)
{
    *out << (role == BlockedRole::producers ? "producers" : "consumers");
}

class MonitorBlockedWaiters : public Monitor, public ::testing::WithParamInterface<BlockedRole> {};

// Four threads block on a buffer of capacity 1, full for producers and empty for consumers. This
// thread then makes four operations of the other role, checking after each that the number of
// released waiters has risen by one and no further.
TEST_P(MonitorBlockedWaiters, EachOperationOfTheOtherRoleReleasesExactlyOne)
{
    constexpr int waiters = 4;
    const bool producers_wait = GetParam() == BlockedRole::producers;
    start(1);
    if (producers_wait) {
        simulate_put_with_synch(0);  // full
    }
    // Declared before the threads so that it is destroyed after them, since they hold a reference
    // to it.
    std::atomic<int> released{0};
    std::vector<std::unique_ptr<BoundedThread>> threads;
    threads.reserve(waiters);
    for (int i = 0; i < waiters; ++i) {
        // The index is captured by value because the loop goes on changing it while the threads
        // run.
        threads.push_back(std::make_unique<BoundedThread>([&, i] {
            producers_wait ? simulate_put_with_synch(i) : simulate_get_with_synch(i);
            released.fetch_add(1);
        }));
    }
    ASSERT_TRUE(wait_until(
        [&] { return std::all_of(threads.begin(), threads.end(), [](auto &t) { return t->started(); }); },
        hang_bound));
    EXPECT_TRUE(stays_false([&] { return released.load() > 0; }, 200ms));

    for (int k = 1; k <= waiters; ++k) {
        producers_wait ? simulate_get_with_synch(9) : simulate_put_with_synch(9);
        // A waiter counts itself after its call has returned, so once k is reached the buffer is
        // full again for waiting producers, or empty again for waiting consumers. The next
        // operation on this thread therefore does not block.
        ASSERT_TRUE(wait_until([&] { return released.load() >= k; }, hang_bound))
            << "wake-up lost after operation " << k;
        EXPECT_TRUE(stays_false([&] { return released.load() > k; }, 20ms))
            << "one operation released two waiters";
    }
    threads.clear();
    // With producers waiting, the item of the last one released is still stored; with consumers
    // waiting, each put has been taken.
    EXPECT_EQ(record.in_buffer, producers_wait ? 1 : 0);
    EXPECT_LE(record.highest, 1);
    EXPECT_GE(record.lowest, 0);
    if (producers_wait) {
        simulate_get_with_synch(9);
    }
}

INSTANTIATE_TEST_SUITE_P(Roles, MonitorBlockedWaiters,
                         ::testing::Values(BlockedRole::producers, BlockedRole::consumers),
                         [](const auto &case_info) {
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names, and they must differ within the suite.
                             return case_info.param == BlockedRole::producers ? "Producers" : "Consumers";
                         });

// A second cycle, begun with items left from the first: a put waits while
// the count is at or above the new capacity, so that a smaller capacity lets
// the buffer drain first, and a larger one takes puts up to it.
struct ReuseCase {
    const char *name;
    int32_t left;      // items the first cycle leaves in the buffer
    int32_t capacity;  // the second cycle's capacity
};

void PrintTo(const ReuseCase &c, std::ostream *out)
{
    *out << c.left << " items left, then capacity " << c.capacity;
}

class MonitorReuse : public Monitor, public ::testing::WithParamInterface<ReuseCase> {};

TEST_P(MonitorReuse, APutWaitsUntilTheCountIsBelowTheNewCapacity)
{
    const ReuseCase c = GetParam();
    start(c.left);
    for (int32_t i = 0; i < c.left; ++i) {
        simulate_put_with_synch(0);
    }
    // The second cycle is begun by hand, because start() would clear the record and lose count of
    // the items carried over.
    end_synch();
    init_synch(c.capacity);
    record.highest = record.in_buffer;

    // Puts up to the new capacity go in; each runs on a thread of its own so
    // that one that blocks fails the test instead of hanging it.
    const int32_t room = std::max(0, c.capacity - c.left);
    for (int32_t i = 0; i < room; ++i) {
        BoundedThread([] { simulate_put_with_synch(1); }).join_within(hang_bound);
    }
    const int32_t full = std::max(c.left, c.capacity);
    ASSERT_EQ(record.in_buffer, full);

    BoundedThread producer([] { simulate_put_with_synch(2); });
    ASSERT_TRUE(wait_until([&] { return producer.started(); }, hang_bound));
    // The pass where the count equals the capacity belongs to the loop, as a put must still wait
    // there. For 4 items and capacity 1 the passes run at 4, 3, 2 and 1; the fourth get leaves 0
    // and the waiting put makes it 1. For capacity 3 there is one pass, from 3 to 2, and the put
    // restores 3.
    for (int32_t in_buffer = full; in_buffer >= c.capacity; --in_buffer) {
        EXPECT_TRUE(stays_false([&] { return producer.returned(); }, 100ms))
            << "a put went in with " << in_buffer << " items in a buffer of capacity " << c.capacity;
        simulate_get_with_synch(3);
    }
    producer.join_within(hang_bound);
    EXPECT_EQ(record.in_buffer, c.capacity);
    EXPECT_EQ(record.highest, full) << "the count rose above the larger of the capacity and the items left";

    while (record.in_buffer > 0) {  // the module's count carries over: leave it empty
        simulate_get_with_synch(3);
    }
    // The waiting put is the added one: 4 + 0 + 1 = 5 for the smaller capacity, 1 + 2 + 1 = 4 for
    // the larger.
    EXPECT_EQ(record.puts, c.left + room + 1);
    EXPECT_EQ(record.gets, record.puts);
}

INSTANTIATE_TEST_SUITE_P(Cycles, MonitorReuse,
                         ::testing::Values(ReuseCase{"SmallerCapacity", 4, 1}, ReuseCase{"SameCapacity", 2, 2},
                                           ReuseCase{"LargerCapacity", 1, 3}),
                         [](const auto &case_info) { return std::string(case_info.param.name); });

// Many producers and consumers sharing out the items through claims, as the
// driver does: totals add up, the count stays in range, nothing hangs.
struct Competition {
    int producers;
    int consumers;
    int32_t capacity;
    int32_t items;
};

void PrintTo(const Competition &c, std::ostream *out)
{
    *out << c.producers << " producers, " << c.consumers << " consumers, capacity " << c.capacity << ", "
         << c.items << " items";
}

class MonitorCompetition : public Monitor, public ::testing::WithParamInterface<Competition> {};

TEST_P(MonitorCompetition, CountStaysInRangeAndEveryItemArrives)
{
    const Competition c = GetParam();
    // Producers and consumers both number from 0, so the larger group sets the size: 8 producers
    // and 2 consumers need 8 ids.
    start(c.capacity, static_cast<std::size_t>(std::max(c.producers, c.consumers)));
    // Plain integers shared by the threads, which is sound only while they are touched through
    // atomic_increment. This thread reads them after the joins.
    int32_t puts_claimed = 0;
    int32_t gets_claimed = 0;
    {
        std::vector<std::unique_ptr<BoundedThread>> threads;
        threads.reserve(static_cast<std::size_t>(c.producers) + static_cast<std::size_t>(c.consumers));
        for (int32_t id = 0; id < c.producers; ++id) {
            threads.push_back(std::make_unique<BoundedThread>([&, id] {
                // Each operation is claimed before it is made. Puts and gets share the same limit,
                // so every claimed get has a put to match it and no thread should be left waiting
                // once all claims are used.
                while (atomic_increment(&puts_claimed, c.items)) {
                    simulate_put_with_synch(id);
                }
            }));
        }
        for (int32_t id = 0; id < c.consumers; ++id) {
            threads.push_back(std::make_unique<BoundedThread>([&, id] {
                while (atomic_increment(&gets_claimed, c.items)) {
                    simulate_get_with_synch(id);
                }
            }));
        }
        for (auto &thread : threads) {
            thread->join_within(hang_bound);
        }
    }
    // A refused claim must leave its counter alone, so the counters stop exactly at the limit
    // although every thread makes one last failing call.
    EXPECT_EQ(puts_claimed, c.items);
    EXPECT_EQ(gets_claimed, c.items);
    EXPECT_EQ(record.puts, c.items);
    EXPECT_EQ(record.gets, c.items);
    EXPECT_EQ(record.in_buffer, 0);
    EXPECT_LE(record.highest, c.capacity);
    EXPECT_GE(record.lowest, 0);
    EXPECT_EQ(record.ids_out_of_range, 0);
}

// Capacity 1 forces puts and gets to alternate, while capacity 10000 with 5000 items can never
// fill, so there producers have no cause to wait.
INSTANTIATE_TEST_SUITE_P(Configurations, MonitorCompetition,
                         ::testing::Values(Competition{1, 1, 1, 5000}, Competition{4, 4, 1, 5000},
                                           Competition{8, 2, 3, 5000}, Competition{2, 8, 3, 5000},
                                           Competition{16, 16, 16, 10000}, Competition{64, 64, 4, 5000},
                                           Competition{3, 3, 10000, 5000}),
                         [](const auto &case_info) {
                             const Competition &c = case_info.param;
                             return "P" + std::to_string(c.producers) + "_C" + std::to_string(c.consumers) +
                                    "_Cap" + std::to_string(c.capacity) + "_N" + std::to_string(c.items);
                         });

// ---- atomic_increment -------------------------------------------------------

struct ClaimCase {
    const char *name;
    int32_t start;
    int32_t limit;
    bool claimed;
    int32_t after;
};

void PrintTo(const ClaimCase &c, std::ostream *out)
{
    *out << c.name;
}

// Claims need only the module initialised; the buffer is not used.
template <typename Case>
class ClaimTest : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override { init_synch(1); }
    void TearDown() override { end_synch(); }
};

using MonitorAtomicIncrement = ClaimTest<ClaimCase>;

TEST_P(MonitorAtomicIncrement, ClaimsOnlyBelowTheLimit)
{
    const ClaimCase c = GetParam();
    int32_t counter = c.start;
    EXPECT_EQ(atomic_increment(&counter, c.limit), c.claimed);
    EXPECT_EQ(counter, c.after);
}

// The extremes catch errors of arithmetic. Adding before testing would overflow at INT32_MAX, and
// an unsigned comparison would refuse -1 below 5.
INSTANTIATE_TEST_SUITE_P(
    Edges, MonitorAtomicIncrement,
    ::testing::Values(ClaimCase{"AtTheLimit", 5, 5, false, 5}, ClaimCase{"BelowTheLimit", 4, 5, true, 5},
                      ClaimCase{"LimitZero", 0, 0, false, 0}, ClaimCase{"NegativeLimit", 0, -3, false, 0},
                      ClaimCase{"MinusOneBelowFive", -1, 5, true, 0},
                      ClaimCase{"AboveTheLimit", 9, 5, false, 9},
                      ClaimCase{"OneBelowInt32Max", INT32_MAX - 1, INT32_MAX, true, INT32_MAX},
                      ClaimCase{"AtInt32Max", INT32_MAX, INT32_MAX, false, INT32_MAX},
                      ClaimCase{"Int32MinBelowLimit", INT32_MIN, INT32_MIN + 1, true, INT32_MIN + 1}),
    [](const auto &case_info) { return std::string(case_info.param.name); });

struct ContendedClaims {
    int threads;
    int calls_per_thread;
    int32_t start;
    int32_t limit;
};

void PrintTo(const ContendedClaims &c, std::ostream *out)
{
    *out << c.threads << " threads x " << c.calls_per_thread << " calls, from " << c.start << " to "
         << c.limit;
}

using MonitorAtomicIncrementContended = ClaimTest<ContendedClaims>;

TEST_P(MonitorAtomicIncrementContended, ExactlyTheRoomLeftSucceeds)
{
    const ContendedClaims c = GetParam();
    int32_t counter = c.start;
    std::atomic<long> successes{0};
    {
        // The inner block destroys the threads before the totals are compared, and the counters
        // they refer to are declared outside it.
        std::vector<std::unique_ptr<BoundedThread>> threads;
        threads.reserve(static_cast<std::size_t>(c.threads));
        for (int t = 0; t < c.threads; ++t) {
            threads.push_back(std::make_unique<BoundedThread>([&] {
                for (int i = 0; i < c.calls_per_thread; ++i) {
                    if (atomic_increment(&counter, c.limit)) {
                        successes.fetch_add(1);
                    }
                }
            }));
        }
    }
    const long calls = static_cast<long>(c.threads) * c.calls_per_thread;
    // The room is 60 from -50 to 10, and 0 from 10 to 5, where the difference is negative. The
    // smaller of calls and room must succeed: 8 x 1000 calls fill a room of 5000, but with a limit
    // of 100000 all 8000 succeed.
    const long room = std::max(0L, static_cast<long>(c.limit) - c.start);
    EXPECT_EQ(successes.load(), std::min(calls, room));
    EXPECT_EQ(counter, c.start + successes.load());
}

INSTANTIATE_TEST_SUITE_P(Threads, MonitorAtomicIncrementContended,
                         ::testing::Values(ContendedClaims{8, 1000, 0, 5000},
                                           ContendedClaims{8, 1000, 0, 100000},
                                           ContendedClaims{16, 200, -50, 10}, ContendedClaims{4, 100, 10, 5},
                                           ContendedClaims{8, 500, INT32_MAX - 1000, INT32_MAX}),
                         [](const auto &case_info) {
                             // The start can be negative, and a minus sign is not allowed in a
                             // test name, so both bounds go through name_number instead of
                             // std::to_string.
                             const ContendedClaims &c = case_info.param;
                             return "Threads" + std::to_string(c.threads) + "_Calls" +
                                    std::to_string(c.calls_per_thread) + "_From" +
                                    pellmar_test::name_number(c.start) + "_To" +
                                    pellmar_test::name_number(c.limit);
                         });

}  // namespace
