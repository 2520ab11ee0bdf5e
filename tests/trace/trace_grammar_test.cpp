// SPDX-License-Identifier: MIT
// The writer and the parser share one grammar: every line the writer makes
// reads back as the event it was made from, and nothing of another kind.
#include "common/trace_format.h"
#include "common/trace_grammar.h"
#include "trace/trace_line.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <string_view>

namespace {

using pellmar::common::EventKind;

// Gives the writer's line as the parser wants it. The writer returns a size that includes the
// newline, which is checked and then left off.
std::string line_of(EventKind kind, int64_t time, int32_t id, int32_t count)
{
    char line[pellmar::common::trace_line_capacity];
    const std::size_t size = pellmar::common::format_trace_line(line, kind, time, id, count);
    EXPECT_EQ(line[size - 1], '\n');
    // The length comes from the returned size, so the buffer needs no terminating zero.
    return std::string(line, size - 1);
}

// Tries 6 * 5 * 5 = 150 combinations for each kind. Negative ids must read back too: refusing them
// is the work of the trace checker, not of the grammar.
TEST(TraceLibraryGrammar, EveryLineTheWriterMakesParsesBackToItsEvent)
{
    // INT64_MIN has no positive counterpart in 64 bits, so writing or reading it by way of its
    // absolute value would overflow; INT32_MIN below is the same in 32 bits.
    const int64_t times[] = {0, 1, -1, 1734567890123, INT64_MAX, INT64_MIN};
    const int32_t numbers[] = {0, 7, -1, INT32_MAX, INT32_MIN};
    for (const EventKind kind : pellmar::common::event_kinds) {
        for (const int64_t time : times) {
            for (const int32_t id : numbers) {
                for (const int32_t count : numbers) {
                    const std::string line = line_of(kind, time, id, count);
                    const auto event = pellmar::trace::parse_trace_line(line);
                    ASSERT_TRUE(event) << line;
                    EXPECT_EQ(event->kind, kind) << line;
                    EXPECT_EQ(event->time, time) << line;
                    EXPECT_EQ(event->id, id) << line;
                    // Only adding and removing lines carry a count. For the other kinds the count
                    // passed in is not written, so it reads back as 0.
                    EXPECT_EQ(event->count, pellmar::common::is_buffer_kind(kind) ? count : 0) << line;
                }
            }
        }
    }
}

// Fixes the exact text. The round trip above would still pass if writer and parser changed their
// words together.
TEST(TraceLibraryGrammar, EachKindIsWrittenWithItsRoleAndWords)
{
    EXPECT_EQ(line_of(EventKind::produced, 5, 1, 0), "at time 5 producer 1 produced item");
    EXPECT_EQ(line_of(EventKind::adding, 6, 1, 2), "at time 6 producer 1 adding item, count now 2");
    EXPECT_EQ(line_of(EventKind::removing, 7, 0, 1), "at time 7 consumer 0 removing item, count now 1");
    EXPECT_EQ(line_of(EventKind::consumed, 8, 0, 0), "at time 8 consumer 0 consumed item");
}

TEST(TraceLibraryGrammar, TheKindsAreTheFourOfTheTableInOrder)
{
    // The position of a kind in event_kinds must equal its index_of, and at() throws if
    // event_kind_count is larger than the table.
    for (std::size_t i = 0; i < pellmar::common::event_kind_count; ++i) {
        EXPECT_EQ(pellmar::common::index_of(pellmar::common::event_kinds.at(i)), i);
    }
    // The two questions together tell the kinds apart: produced is producer only, adding is both,
    // removing is buffer only, consumed is neither.
    EXPECT_TRUE(pellmar::common::is_producer_kind(EventKind::produced));
    EXPECT_TRUE(pellmar::common::is_producer_kind(EventKind::adding));
    EXPECT_FALSE(pellmar::common::is_producer_kind(EventKind::removing));
    EXPECT_FALSE(pellmar::common::is_producer_kind(EventKind::consumed));
    EXPECT_FALSE(pellmar::common::is_buffer_kind(EventKind::produced));
    EXPECT_TRUE(pellmar::common::is_buffer_kind(EventKind::adding));
    EXPECT_TRUE(pellmar::common::is_buffer_kind(EventKind::removing));
    EXPECT_FALSE(pellmar::common::is_buffer_kind(EventKind::consumed));
}

// A kind's words under the other role, a count where none belongs, or a
// buffer line without its count: none of them is a line of the program.
TEST(TraceLibraryGrammar, WordsOnlyGoWithTheirRoleAndCount)
{
    for (const EventKind kind : pellmar::common::event_kinds) {
        const pellmar::common::LineWords &words = pellmar::common::line_words(kind);
        const std::string_view other_role = words.role == pellmar::common::producer_word
                                                ? pellmar::common::consumer_word
                                                : pellmar::common::producer_word;
        std::string swapped = "at time 3 " + std::string(other_role) + " 0 " + std::string(words.words);
        std::string unswapped = "at time 3 " + std::string(words.role) + " 0 " + std::string(words.words);
        // For a buffer kind the line without its count must be refused before the count is
        // appended, since afterwards the same string is the valid line. The swapped line gets its
        // count too, so that its role is all that is wrong with it.
        if (words.has_count) {
            swapped += ", count now 1";
            EXPECT_FALSE(pellmar::trace::parse_trace_line(unswapped)) << unswapped;
            unswapped += ", count now 1";
        } else {
            // The count goes on a temporary, so unswapped stays valid for the check at the end.
            EXPECT_FALSE(pellmar::trace::parse_trace_line(unswapped + ", count now 1")) << unswapped;
        }
        EXPECT_FALSE(pellmar::trace::parse_trace_line(swapped)) << swapped;
        // The counterpart of the refusals: the same text with the right role and count is read, so
        // they were not due to some other slip in the line.
        const auto event = pellmar::trace::parse_trace_line(unswapped);
        ASSERT_TRUE(event) << unswapped;
        EXPECT_EQ(event->kind, kind);
    }
}

}  // namespace
