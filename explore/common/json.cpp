// SPDX-License-Identifier: MIT
#include "explore/common/json.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace pellmar::explore {

namespace {

// The length of the valid UTF-8 sequence at `at`, or 0 when it is not one
// (a stray continuation byte, an overlong form, a surrogate, past U+10FFFF).
std::size_t utf8_length(std::string_view text, std::size_t at)
{
    // Reads without a bounds check: `at` must be inside the text, and bytes 1 to 3 are read only
    // once the length test below has passed.
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
    const unsigned char first = byte(0);
    std::size_t length = 0;
    // The range allowed for the second byte alone. Some first bytes narrow it, because only the
    // second byte shows whether the sequence is overlong, a surrogate or too large.
    unsigned char low = 0x80;
    unsigned char high = 0xbf;
    if (first < 0x80) {
        return 1;
    }
    // 0xc0 and 0xc1 are left out since they could only begin overlong forms of ASCII.
    if (first >= 0xc2 && first <= 0xdf) {
        length = 2;
    } else if (first >= 0xe0 && first <= 0xef) {
        length = 3;
        // After 0xe0 a second byte below 0xa0 would spell a code under U+0800, which fits in two
        // bytes; after 0xed one above 0x9f would spell a surrogate.
        low = first == 0xe0 ? 0xa0 : 0x80;
        high = first == 0xed ? 0x9f : 0xbf;
    } else if (first >= 0xf0 && first <= 0xf4) {
        length = 4;
        // The same at the ends of the four-byte range: 0xf0 needs 0x90 to reach U+10000, and 0xf4
        // stops at 0x8f, which is U+10FFFF.
        low = first == 0xf0 ? 0x90 : 0x80;
        high = first == 0xf4 ? 0x8f : 0xbf;
    } else {
        return 0;
    }
    // The size is tested first, so that a sequence cut off by the end of the text is refused
    // before its second byte is read.
    if (at + length > text.size() || byte(1) < low || byte(1) > high) {
        return 0;
    }
    for (std::size_t i = 2; i < length; ++i) {
        if (byte(i) < 0x80 || byte(i) > 0xbf) {
            return 0;
        }
    }
    return length;
}

// Writes the code as one to four bytes, six bits in each continuation byte: U+00E9 gives 0xc0 | 3
// and 0x80 | 0x29, that is c3 a9. It does not check for surrogates or codes past U+10FFFF;
// Parser::string refuses or never forms them before it calls.
void append_utf8(std::string &out, uint32_t code)
{
    if (code < 0x80) {
        out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
        out.push_back(static_cast<char>(0xc0 | (code >> 6)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3f)));
    } else if (code < 0x10000) {
        out.push_back(static_cast<char>(0xe0 | (code >> 12)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3f)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3f)));
    } else {
        out.push_back(static_cast<char>(0xf0 | (code >> 18)));
        out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3f)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3f)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3f)));
    }
}

void append_quoted(std::string &out, std::string_view text)
{
    out.push_back('"');
    for (std::size_t at = 0; at < text.size();) {
        const char c = text[at];
        const auto code = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (code < 0x20 || code == 0x7f) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", code);
            out += escape;
        } else if (const std::size_t length = utf8_length(text, at); length > 0) {
            out.append(text.substr(at, length));
            // The whole sequence is passed at once; `continue` keeps the ++at below from skipping
            // a byte more.
            at += length;
            continue;
        } else {
            out += "\\ufffd";
        }
        ++at;
    }
    out.push_back('"');
}

// A recursive descent parser over one position, at_, which all methods move forward. value() looks
// at the next character and calls the method for it; array() and object() call value() again for
// what they hold. The text is only viewed, so it must outlive the parser.
class Parser {
public:
    explicit Parser(std::string_view text) : text_(text) {}

    std::optional<Json> value();
    void skip_space()
    {
        while (at_ < text_.size() &&
               (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r')) {
            ++at_;
        }
    }
    bool at_end() const { return at_ == text_.size(); }
    std::string failure(const std::string &what) const { return what + " at byte " + std::to_string(at_); }
    std::string why;

private:
    // Keeps the first failure, which is the innermost and most exact: when a key has a bad escape,
    // object()'s later "expected :" does not replace it. Returning nullopt lets callers write
    // `return fail(...)`.
    std::optional<Json> fail(const std::string &what)
    {
        if (why.empty()) {
            why = failure(what);
        }
        return std::nullopt;
    }
    // Skips white space even when the character is not there, so a failure reported next names the
    // byte of the offending character.
    bool take(char c)
    {
        skip_space();
        if (at_ < text_.size() && text_[at_] == c) {
            ++at_;
            return true;
        }
        return false;
    }
    // Matches a prefix at the very position, with no white space skipped. substr accepts at_ equal
    // to the size and gives an empty view, so this is usable at the end of the text.
    bool word(std::string_view w)
    {
        if (text_.substr(at_, w.size()) == w) {
            at_ += w.size();
            return true;
        }
        return false;
    }
    std::optional<Json> array();
    std::optional<Json> object();
    std::optional<std::string> string();
    std::optional<uint32_t> hex4();
    std::optional<Json> number();

    std::string_view text_;
    std::size_t at_ = 0;
    // How many arrays and objects are open around at_.
    int depth_ = 0;
};

// Deep enough for any record; a deeper text is refused, not recursed into.
constexpr int most_depth = 64;

std::optional<Json> Parser::value()
{
    skip_space();
    if (at_ == text_.size()) {
        return fail("the text ends where a value should be");
    }
    const char c = text_[at_];
    if (c == '{' || c == '[') {
        // Counted here, the one place through which each nested container passes: 64 levels are
        // read and the 65th is refused, which bounds the stack used.
        if (++depth_ > most_depth) {
            return fail("nested too deep");
        }
        std::optional<Json> nested = c == '{' ? object() : array();
        --depth_;
        return nested;
    }
    if (c == '"') {
        std::optional<std::string> text = string();
        return text ? std::optional<Json>(Json(*text)) : std::nullopt;
    }
    if (word("true")) {
        return Json(true);
    }
    if (word("false")) {
        return Json(false);
    }
    if (word("null")) {
        return Json();
    }
    // Anything else is left to number(), whose "expected a value" also serves for characters that
    // begin no value.
    return number();
}

std::optional<Json> Parser::array()
{
    // value() has seen the bracket but not consumed it.
    ++at_;
    Json result = Json::array();
    if (take(']')) {
        return result;
    }
    do {
        // A value must follow each comma, so "[1,]" fails with "expected a value at byte 3".
        std::optional<Json> item = value();
        if (!item) {
            return std::nullopt;
        }
        result.push(std::move(*item));
    } while (take(','));
    return take(']') ? std::optional<Json>(result) : fail("expected , or ]");
}

std::optional<Json> Parser::object()
{
    ++at_;
    Json result = Json::object();
    if (take('}')) {
        return result;
    }
    do {
        skip_space();
        // Only looks at the quote, since string() steps over it itself.
        if (at_ == text_.size() || text_[at_] != '"') {
            return fail("expected a member's name");
        }
        std::optional<std::string> key = string();
        if (!key || !take(':')) {
            return fail("expected :");
        }
        std::optional<Json> member = value();
        if (!member) {
            return std::nullopt;
        }
        // A repeated name replaces the earlier value: {"a":1,"a":2} leaves one member, a, with 2.
        result.set(*key, std::move(*member));
    } while (take(','));
    return take('}') ? std::optional<Json>(result) : fail("expected , or }");
}

std::optional<uint32_t> Parser::hex4()
{
    if (at_ + 4 > text_.size()) {
        return std::nullopt;
    }
    uint32_t code = 0;
    for (int i = 0; i < 4; ++i) {
        const char c = text_[at_++];
        const int digit = c >= '0' && c <= '9'   ? c - '0'
                          : c >= 'a' && c <= 'f' ? c - 'a' + 10
                          : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                 : -1;
        if (digit < 0) {
            return std::nullopt;
        }
        code = code * 16 + static_cast<uint32_t>(digit);
    }
    return code;
}

// Called with at_ on the opening quote; returns the decoded text with at_ just past the closing
// one.
std::optional<std::string> Parser::string()
{
    ++at_;
    std::string out;
    while (at_ < text_.size() && text_[at_] != '"') {
        const char c = text_[at_++];
        if (static_cast<unsigned char>(c) < 0x20) {
            fail("a control character in a string");
            return std::nullopt;
        }
        if (static_cast<unsigned char>(c) >= 0x80) {
            // Kept when valid UTF-8, else U+FFFD, as the writer does.
            const std::size_t length = utf8_length(text_, at_ - 1);
            out += length == 0 ? std::string_view("\xef\xbf\xbd") : text_.substr(at_ - 1, length);
            // at_ is already past the first byte, so only the rest of a valid sequence is skipped;
            // after a bad byte, reading resumes at the next one.
            at_ += length == 0 ? 0 : length - 1;
            continue;
        }
        if (c != '\\') {
            out.push_back(c);
            continue;
        }
        // A backslash as the last character: the test after the loop reports the missing end.
        if (at_ == text_.size()) {
            break;
        }
        const char escaped = text_[at_++];
        // The two strings run in parallel: 'n' is at index 5 in `from`, and index 5 in `to` is the
        // newline.
        constexpr std::string_view from = "\"\\/bfnrt";
        constexpr std::string_view to = "\"\\/\b\f\n\r\t";
        if (const std::size_t which = from.find(escaped); which != std::string_view::npos) {
            out.push_back(to[which]);
            continue;
        }
        std::optional<uint32_t> code = escaped == 'u' ? hex4() : std::nullopt;
        if (code && *code >= 0xd800 && *code <= 0xdbff && word("\\u")) {
            const std::optional<uint32_t> low = hex4();
            code = low && *low >= 0xdc00 && *low <= 0xdfff
                       ? std::optional<uint32_t>(0x10000 + ((*code - 0xd800) << 10) + (*low - 0xdc00))
                       : std::nullopt;
        }
        // Catches an unknown escape, bad hex digits, and a surrogate left alone, high or low.
        if (!code || (*code >= 0xd800 && *code <= 0xdfff)) {
            fail("a bad escape in a string");
            return std::nullopt;
        }
        append_utf8(out, *code);
    }
    if (at_ == text_.size()) {
        fail("a string without its end");
        return std::nullopt;
    }
    ++at_;
    return out;
}

std::optional<Json> Parser::number()
{
    const std::size_t start = at_;
    const auto digits = [&] {
        const std::size_t from = at_;
        while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') {
            ++at_;
        }
        return at_ > from;
    };
    // The minus is optional, so the result is ignored; a plus sign is not accepted here.
    word("-");
    // A leading zero is the whole of the integer part: JSON has no "01".
    if (!word("0") && !digits()) {
        return fail("expected a value");
    }
    bool integer = true;
    if (word(".")) {
        integer = false;
        if (!digits()) {
            return fail("expected a fraction's digits");
        }
    }
    if (word("e") || word("E")) {
        integer = false;
        if (!word("+")) {
            word("-");
        }
        if (!digits()) {
            return fail("expected an exponent's digits");
        }
    }
    // A copy, because strtoll and strtod need a terminating NUL, which a view does not have.
    const std::string spelled(text_.substr(start, at_ - start));
    // Under 16 characters there are at most 15 digits, so strtoll cannot overflow and a double
    // holds the number exactly. Longer integers go through strtod.
    if (integer && spelled.size() < 16) {
        return Json(static_cast<int64_t>(std::strtoll(spelled.c_str(), nullptr, 10)));
    }
    return Json(std::strtod(spelled.c_str(), nullptr));
}

}  // namespace

Json Json::array()
{
    Json value;
    value.type_ = Type::array;
    return value;
}

Json Json::object()
{
    Json value;
    value.type_ = Type::object;
    return value;
}

// The reference returned points into items_, and a later push may invalidate it.
Json &Json::push(Json value)
{
    items_.push_back(std::move(value));
    return items_.back();
}

// Replaces the value in place when the name exists, else appends, so members keep the order in
// which they were first set. The search is linear, and a later set may invalidate the reference
// returned.
Json &Json::set(const std::string &key, Json value)
{
    for (auto &[name, member] : members_) {
        if (name == key) {
            member = std::move(value);
            return member;
        }
    }
    members_.emplace_back(key, std::move(value));
    return members_.back().second;
}

// A name not found gives a shared null and adds nothing, so lookups can be chained through absent
// members without a test at each step.
const Json &Json::operator[](std::string_view key) const
{
    static const Json none;
    for (const auto &[name, member] : members_) {
        if (name == key) {
            return member;
        }
    }
    return none;
}

std::string Json::dump() const
{
    std::string out;
    dump_to(out);
    return out;
}

// Appends to one string through the whole recursion, with no white space between tokens, so a
// record takes a single line: newlines inside strings are escaped.
void Json::dump_to(std::string &out) const
{
    switch (type_) {
        case Type::null:
            out += "null";
            return;
        case Type::boolean:
            out += boolean_ ? "true" : "false";
            return;
        case Type::number: {
            char spelled[32];
            if (!std::isfinite(number_)) {
                out += "null";  // JSON has no infinity
                return;
            }
            // %.0f writes an integer without exponent or point; %.15g rounds to 15 significant
            // digits, so 0.1 is written as 0.1 and not 0.10000000000000001.
            std::snprintf(spelled, sizeof spelled, integer_ ? "%.0f" : "%.15g", number_);
            out += spelled;
            return;
        }
        case Type::string:
            append_quoted(out, text_);
            return;
        case Type::array:
            out.push_back('[');
            for (std::size_t i = 0; i < items_.size(); ++i) {
                out += i == 0 ? "" : ",";
                items_[i].dump_to(out);
            }
            out.push_back(']');
            return;
        case Type::object:
            out.push_back('{');
            for (std::size_t i = 0; i < members_.size(); ++i) {
                out += i == 0 ? "" : ",";
                append_quoted(out, members_[i].first);
                out.push_back(':');
                members_[i].second.dump_to(out);
            }
            out.push_back('}');
            return;
    }
}

std::string json_quoted(std::string_view text)
{
    std::string out;
    append_quoted(out, text);
    return out;
}

// Reads exactly one value, with white space allowed around it. `why` is written only on failure.
std::optional<Json> parse_json(std::string_view text, std::string &why)
{
    Parser parser(text);
    std::optional<Json> value = parser.value();
    parser.skip_space();
    // Text left over is an error of its own: "1 2" gives "more after the value at byte 2".
    if (value && !parser.at_end()) {
        why = parser.failure("more after the value");
        return std::nullopt;
    }
    if (!value) {
        why = parser.why;
    }
    return value;
}

std::optional<std::vector<Json>> parse_json_records(std::string_view text, std::string &why)
{
    std::vector<Json> records;
    // The whole text is tried first, so one record may spread over several lines. An array gives
    // its items as the records, and an empty one gives no records without being a failure. Only
    // when this fails is the text read as one record a line.
    if (std::optional<Json> whole = parse_json(text, why)) {
        if (whole->type() == Json::Type::array) {
            return whole->items();
        }
        records.push_back(std::move(*whole));
        return records;
    }
    std::size_t line_number = 0;
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find('\n', start);
        end = end == std::string_view::npos ? text.size() : end;
        const std::string_view line = text.substr(start, end - start);
        // May go one past the text's size after a last line without a newline; the loop's test
        // then ends it.
        start = end + 1;
        // Counted before blank lines are skipped, so the number in a message is the line's place
        // in the text.
        ++line_number;
        if (line.find_first_not_of(" \t\r") == std::string_view::npos) {
            continue;
        }
        std::optional<Json> record = parse_json(line, why);
        if (!record) {
            // The byte in the message counts from the start of this line, not of the text.
            why = "line " + std::to_string(line_number) + ": " + why;
            return std::nullopt;
        }
        records.push_back(std::move(*record));
    }
    if (records.empty()) {
        why = "no JSON record in it";
        return std::nullopt;
    }
    // The attempt at the whole text left its failure here, though the lines were then read well.
    why.clear();
    return records;
}

}  // namespace pellmar::explore
