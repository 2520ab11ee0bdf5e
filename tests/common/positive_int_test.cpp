// SPDX-License-Identifier: MIT
// The strict argument conversion.
#include "common/run_numbers.h"

#include "support/argument_cases.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace {

using pellmar::common::parse_positive_int32;
using pellmar_test::ArgumentText;

// Each row pairs an argument text with the value it must parse to, or with no value when the text
// must be refused.
class CommonParsePositiveInt32 : public ::testing::TestWithParam<ArgumentText> {};

TEST_P(CommonParsePositiveInt32, AcceptsExactlyTheWholeNumbersOneToInt32Max)
{
    const ArgumentText &c = GetParam();
    // -77 lies outside 1..2147483647, so no accepted text can produce it, and a write during a
    // refusal shows.
    int32_t value = -77;
    const bool accepted = parse_positive_int32(c.text.c_str(), &value);
    ASSERT_EQ(accepted, c.value.has_value()) << "argument \"" << c.text << "\"";
    EXPECT_EQ(value, c.value.value_or(-77)) << "a refused argument must leave the destination alone";
}

INSTANTIATE_TEST_SUITE_P(Table, CommonParsePositiveInt32, ::testing::ValuesIn(pellmar_test::argument_cases()),
                         [](const auto &case_info) { return std::string(case_info.param.label); });

TEST(CommonParsePositiveInt32Errno, LeavesErrnoAsItWas)
{
    int32_t value = 0;
    // The text below has twenty digits, too many even for 64 bits, so a library conversion inside
    // would report ERANGE through errno.
    errno = EINTR;
    EXPECT_FALSE(parse_positive_int32("99999999999999999999", &value));
    EXPECT_EQ(errno, EINTR);
}

}  // namespace
