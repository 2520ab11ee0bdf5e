// SPDX-License-Identifier: MIT
// A schedule's events as the engine's records: the sentence each act makes,
// the record's line that carries it from a schedule's process and back
// whole, and the trace lines among them written in the trace's format,
// which the trace's parser reads back as the same event.
#include "explore/explorer/schedule_events.h"
#include "trace/trace_line.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace engine = pellmar::explore::engine;
namespace explore = pellmar::explore;

namespace {

using engine::Act;
using engine::Event;
using engine::EventThread;
using engine::ThreadRole;
using pellmar::common::EventKind;

const EventThread producer_0{ThreadRole::producer, 0, {}};
const EventThread producer_1{ThreadRole::producer, 1, {}};
const EventThread consumer_1{ThreadRole::consumer, 1, {}};
const EventThread consumer_2{ThreadRole::consumer, 2, {}};
// Still the main thread, but with a function's name in the third field, which the sentences use in
// place of "the main thread".
const EventThread in_init{ThreadRole::main, 0, "init_synch"};

// Builds an event from plain_event and sets only what the cases vary. A count left out stays
// unset, which is not the same as 0, and an empty woken list means that nobody was waiting.
Event event(EventThread who, Act act, std::string object = {}, std::optional<int32_t> count = {},
            std::vector<EventThread> woken = {})
{
    Event made = engine::plain_event(std::move(who), act, std::move(object));
    made.count = count;
    made.woken = std::move(woken);
    return made;
}

TEST(ScheduleEvents, EachActInItsSentence)
{
    // The same act can give different words by its woken list: a signal names the thread it wakes,
    // a broadcast says "every waiter" however many there are, and either one with an empty list
    // says "nobody waiting". The main thread has three forms: the function's name when one is set,
    // "the main thread" for an access, and "main" when it calls end_synch.
    const struct {
        Event event;
        const char *words;
    } cases[] = {
        {event(producer_1, Act::takes, "monitor_mutex"), "producer 1 takes monitor_mutex"},
        {event(producer_1, Act::finds_held, "claims"), "producer 1 tries claims, which another thread holds"},
        {event(consumer_1, Act::holds_again, "monitor_mutex", 2),
         "consumer 1 holds monitor_mutex again, count 2"},
        {event(consumer_1, Act::releases, "counter_mutex"), "consumer 1 releases counter_mutex"},
        {event(producer_0, Act::waits, "not_full", 1), "producer 0 waits on not_full, count 1"},
        {event(producer_0, Act::signals, "not_empty", {}, {consumer_1}),
         "producer 0 signals not_empty, which wakes consumer 1"},
        {event(producer_0, Act::signals, "not_empty"), "producer 0 signals not_empty, nobody waiting"},
        {event(producer_0, Act::broadcasts, "not_empty", {}, {consumer_1, consumer_2}),
         "producer 0 broadcasts on not_empty, which wakes every waiter"},
        {event(producer_0, Act::broadcasts, "not_empty"),
         "producer 0 broadcasts on not_empty, nobody waiting"},
        {event(consumer_1, Act::woken_by_signal, "not_empty"), "consumer 1 woken by the signal"},
        {event(consumer_1, Act::woken_by_broadcast, "not_empty"), "consumer 1 woken by the broadcast"},
        {event(consumer_1, Act::woken_spurious, "not_empty"),
         "consumer 1 woken without a signal, which POSIX allows"},
        {event(producer_0, Act::claims), "producer 0 claims a put request"},
        {event(consumer_1, Act::finds_none), "consumer 1 finds no get request left"},
        {event(producer_0, Act::atomic, "count"), "producer 0 makes an atomic operation on count"},
        {event(consumer_1, Act::reads, "the request counter requests_to_get"),
         "consumer 1 reads the request counter requests_to_get"},
        {event(in_init, Act::writes, "count"), "init_synch writes count"},
        {event(EventThread{}, Act::writes, "count"), "the main thread writes count"},
        {event(EventThread{}, Act::calls_end_synch), "main calls end_synch, every worker having finished"},
        {event(producer_0, Act::produced), "producer 0 produced item"},
        {event(producer_0, Act::adding, "", 3), "producer 0 adding item, count now 3"},
    };
    for (const auto &each : cases) {
        EXPECT_EQ(explore::words_of(each.event), each.words);
    }
}

TEST(ScheduleEvents, ARecordLineCarriesEveryFieldAndBack)
{
    // This event fills the fields the other cases leave empty: an object name with spaces, a
    // count, two woken threads, call frames and the claim flag.
    Event full = event(producer_1, Act::signals, "the condition variable that gets wait on", 2,
                       {consumer_1, consumer_2});
    // One address needs more than 32 bits and the other is a single digit, so neither a narrow
    // type nor a fixed width would bring both back.
    full.call_frames = {0x55d1c0de1234, 0x1};
    full.in_claim = true;
    // The later cases cover a thread with a function's name, a negative count, which must not be
    // confused with the "-" of an empty field, and an event with hardly a field set.
    const Event cases[] = {
        full,
        event(in_init, Act::writes, "the memory at 0x7ffd1000"),
        event(consumer_2, Act::removing, "", -1),
        event(EventThread{}, Act::calls_end_synch),
    };
    for (const Event &each : cases) {
        const std::string line = engine::encode_event(each);
        // Records are kept one to a line, so a line feed inside one would cut it in two.
        EXPECT_EQ(line.find('\n'), std::string::npos);
        const std::optional<Event> back = engine::decode_event(line);
        ASSERT_TRUE(back) << line;
        EXPECT_EQ(*back, each) << line;
    }
}

// A tab separates a record's fields and a line feed ends it, so encode_event turns both into
// spaces. This is the one place here where an event does not come back exactly as it went in.
TEST(ScheduleEvents, AnObjectsTabOrLineFeedCannotSplitTheRecord)
{
    const std::optional<Event> back =
        engine::decode_event(engine::encode_event(event(producer_0, Act::takes, "odd\tname\nhere")));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->object, "odd name here");
}

TEST(ScheduleEvents, ABrokenRecordLineIsRefused)
{
    const std::string good = engine::encode_event(event(producer_0, Act::waits, "not_full", 1));
    // A line has seven fields split by tabs, starting with the thread, the act, the count, the
    // woken threads and the call frames, and ending with the object; "-" marks an empty one. After
    // the first two cases, each line spoils a single field, so each refusal can be put down to
    // that field.
    const char *cases[] = {
        "",
        "producer:0\twaits",                               // fields missing
        "worker:0\twaits\t1\t-\t-\t-\tnot_full",           // no such role
        "producer:x\twaits\t1\t-\t-\t-\tnot_full",         // no id
        "producer:0\tdances\t1\t-\t-\t-\tnot_full",        // no such act
        "producer:0\twaits\tone\t-\t-\t-\tnot_full",       // no count
        "producer:0\twaits\t1\tconsumer\t-\t-\tnot_full",  // a waiter without its id
        "producer:0\twaits\t1\t-\tnothex\t-\tnot_full",    // a frame that is no address
    };
    // A whole line must be accepted first, or a decoder that refuses everything would pass the
    // loop below.
    ASSERT_TRUE(engine::decode_event(good));
    for (const char *line : cases) {
        EXPECT_FALSE(engine::decode_event(line)) << line;
    }
}

TEST(ScheduleEvents, TraceLinesInTheTracesOwnFormat)
{
    const struct {
        Event event;
        EventKind kind;
        const char *words;
    } cases[] = {
        {event({ThreadRole::producer, 2, {}}, Act::produced), EventKind::produced,
         "producer 2 produced item"},
        {event(producer_0, Act::adding, "", 3), EventKind::adding, "producer 0 adding item, count now 3"},
        {event(consumer_1, Act::removing, "", 0), EventKind::removing,
         "consumer 1 removing item, count now 0"},
        {event({ThreadRole::consumer, 4, {}}, Act::consumed), EventKind::consumed,
         "consumer 4 consumed item"},
        // a count out of range shows
        {event(producer_0, Act::adding, "", -1), EventKind::adding, "producer 0 adding item, count now -1"},
    };
    for (const auto &each : cases) {
        // The time is the caller's argument and not part of the event. With 17, the producer's
        // adding with count 3 becomes "at time 17 producer 0 adding item, count now 3" and a line
        // feed.
        const std::string line = explore::trace_line_of(each.event, 17);
        EXPECT_EQ(line, "at time 17 " + std::string(each.words) + "\n");
        // The parser is given the line without its line feed, hence one byte less. The view points
        // into line, which must outlive the call.
        const auto parsed =
            pellmar::trace::parse_trace_line(std::string_view(line).substr(0, line.size() - 1));
        ASSERT_TRUE(parsed) << line;
        EXPECT_EQ(parsed->kind, each.kind);
        EXPECT_EQ(parsed->time, 17);
        EXPECT_EQ(parsed->id, each.event.thread.id);
        // Produced and consumed events carry no count, and the parser gives 0 for them, so the
        // unset count is compared as 0.
        EXPECT_EQ(parsed->count, each.event.count.value_or(0));
    }
    // Acts that a trace does not record give an empty string, so a caller can join the results of
    // a whole schedule without filtering it first.
    EXPECT_EQ(explore::trace_line_of(event(producer_0, Act::takes, "monitor_mutex"), 1), "")
        << "a lock's step is no line of a trace";
}

}  // namespace
