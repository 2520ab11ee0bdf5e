// SPDX-License-Identifier: MIT
// The JSON of pellmar-explore's records: what is written is valid JSON that
// reads back as it went, whatever bytes a name holds; what is read is held
// to JSON's grammar, and a bad text is refused with where.
#include "explore/common/json.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace explore = pellmar::explore;

namespace {

using explore::Json;

// The two directions are checked apart: dump() against the expected text, then parse_json on that
// expected text and not on the dump's output, so a fault in writing cannot hide one in reading.
TEST(Json, EveryStringIsWrittenEscapedAndReadsBack)
{
    struct Case {
        std::string text;
        std::string written;
        std::string read;  // what comes back
    };
    // The NUL case gives its length, 3 + 1 + 4 = 8 bytes, because a string made from the bare
    // literal would end at the NUL. In the last case each bad byte becomes its own U+FFFD, so
    // \xed\xa0\x80 gives three, and what is read back differs from the text that went in.
    const std::vector<Case> cases{
        {"plain", R"("plain")", "plain"},
        {"quote\" back\\slash", R"("quote\" back\\slash")", "quote\" back\\slash"},
        {"tab\tline\nfeed", R"("tab\tline\nfeed")", "tab\tline\nfeed"},
        {"bell\x07 escape\x1b del\x7f", R"("bell\u0007 escape\u001b del\u007f")",
         "bell\x07 escape\x1b del\x7f"},
        {std::string("nul\0byte", 8), R"("nul\u0000byte")", std::string("nul\0byte", 8)},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\"",
         "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
        // Not UTF-8: a stray continuation byte, a Latin-1 byte, an overlong
        // slash, a surrogate, a sequence cut short.
        {"\x80 \xe9 \xc0\xaf \xed\xa0\x80 \xe2\x82",
         R"("\ufffd \ufffd \ufffd\ufffd \ufffd\ufffd\ufffd \ufffd\ufffd")",
         "\xef\xbf\xbd \xef\xbf\xbd \xef\xbf\xbd\xef\xbf\xbd \xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd "
         "\xef\xbf\xbd\xef\xbf\xbd"},
    };
    for (const Case &one : cases) {
        SCOPED_TRACE(one.written);
        EXPECT_EQ(Json(one.text).dump(), one.written);
        std::string why;
        const std::optional<Json> back = explore::parse_json(one.written, why);
        ASSERT_TRUE(back) << why;
        // The fallback "?" is no case's expected text, so a value that is not a string fails here.
        EXPECT_EQ(back->string_or("?"), one.read);
    }
}

TEST(Json, AValueIsWrittenOnOneLineInTheOrderItWasSet)
{
    Json record = Json::object();
    record.set("b", 2);
    record.set("a", Json::array());
    record.set("b", 3);  // in place
    // set returns the stored value itself, so what is pushed through this reference ends up in
    // record.
    Json &list = record.set("list", Json::array());
    list.push(nullptr);
    list.push(true);
    list.push(-7);
    list.push(0.125);
    list.push(uint64_t{12345678901234});
    record.set("nested", Json::object()).set("x", "y");
    EXPECT_EQ(record.dump(),
              R"({"b":3,"a":[],"list":[null,true,-7,0.125,12345678901234],"nested":{"x":"y"}})");
    std::string why;
    const std::optional<Json> back = explore::parse_json(record.dump(), why);
    ASSERT_TRUE(back) << why;
    EXPECT_EQ(back->dump(), record.dump());
    EXPECT_EQ((*back)["nested"]["x"].string_or(""), "y");
    // A missing key yields a null that can be indexed again, so a chain of lookups needs no check
    // between its steps.
    EXPECT_TRUE((*back)["missing"]["deeper"].is_null());
}

TEST(Json, EscapesAndNumbersAreReadAsJsonSpellsThem)
{
    const std::vector<std::pair<std::string, std::string>> cases{
        {R"("\u00e9\/\b\f\r")", "\xc3\xa9/\b\f\r"},
        {R"("\ud83d\ude00")", "\xf0\x9f\x98\x80"},  // a surrogate pair
        {"  \"spaced\"\r\n", "spaced"},
    };
    for (const auto &[text, read] : cases) {
        std::string why;
        const std::optional<Json> value = explore::parse_json(text, why);
        ASSERT_TRUE(value) << text << ": " << why;
        EXPECT_EQ(value->string_or("?"), read);
    }
    std::string why;
    EXPECT_EQ(explore::parse_json("-1.5e3", why)->number_or(0), -1500);
    EXPECT_EQ(explore::parse_json("[1, 2 ,3]", why)->items().size(), 3U);
}

TEST(Json, ABadTextIsRefusedWithWhere)
{
    // Offsets count bytes from 0. In {"a" 1} the space at byte 4 is skipped and the error names
    // byte 5. Inside a string the offset is just past the bad character: \x01 sits at byte 2 and
    // the message says 3. The brackets at bytes 0 to 63 are accepted, 64 deep, and the 65th is
    // refused at byte 64.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"", "the text ends where a value should be at byte 0"},
        {"{\"a\" 1}", "expected : at byte 5"},
        {"[1, 2", "expected , or ] at byte 5"},
        {"\"open", "a string without its end at byte 5"},
        {"\"a\x01\"", "a control character in a string at byte 3"},
        {R"("\x")", "a bad escape in a string at byte 3"},
        {R"("\ud800")", "a bad escape in a string at byte 7"},  // a surrogate alone
        {"01", "more after the value at byte 1"},
        {"1.", "expected a fraction's digits at byte 2"},
        {"tru", "expected a value at byte 0"},
        {"{} {}", "more after the value at byte 3"},
        {std::string(65, '[') + std::string(65, ']'), "nested too deep at byte 64"},
    };
    for (const auto &[text, words] : cases) {
        std::string why;
        EXPECT_FALSE(explore::parse_json(text, why)) << text;
        EXPECT_EQ(why, words) << text;
    }
}

TEST(Json, RecordsAreReadAsJsonLinesOrAsOneValue)
{
    // A blank line between records is skipped, an array gives one record for each element, and an
    // object spread over several lines is still one record.
    const std::vector<std::pair<std::string, std::size_t>> cases{
        {"{\"a\":1}\n", 1},
        {"{\"a\":1}\n\n{\"a\":2}\n", 2},
        {"[{\"a\":1},{\"a\":2},{\"a\":3}]", 3},
        {"{\n  \"a\": 1\n}\n", 1},
    };
    for (const auto &[text, count] : cases) {
        std::string why;
        const auto records = explore::parse_json_records(text, why);
        ASSERT_TRUE(records) << text << ": " << why;
        EXPECT_EQ(records->size(), count) << text;
    }
    std::string why;
    EXPECT_FALSE(explore::parse_json_records("{\"a\":1}\n{\"a\":\n", why));
    EXPECT_EQ(why, "line 2: the text ends where a value should be at byte 5");
    // Blank lines alone are an error, not an empty list.
    EXPECT_FALSE(explore::parse_json_records("\n\n", why));
    EXPECT_EQ(why, "no JSON record in it");
}

}  // namespace
