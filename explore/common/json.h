// SPDX-License-Identifier: MIT
// JSON values, written and read: the records that pellmar-explore writes
// (--json), merges (--from-results) and hands between its processes.
//
// Written compact, on one line, with an object's members in the order they
// were set, so that a record is one line of a JSON lines file and the same
// run writes the same text. Every string is escaped as JSON requires: the
// quote, the backslash and the control characters, and a byte that is not
// part of valid UTF-8 (a file name can hold any) becomes U+FFFD, so that
// the output is always valid JSON in UTF-8.
#ifndef PELLMAR_EXPLORE_JSON_H
#define PELLMAR_EXPLORE_JSON_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pellmar::explore {

class Json {
public:
    enum class Type { null, boolean, number, string, array, object };

    Json() = default;        // null
    Json(std::nullptr_t) {}  // NOLINT(google-explicit-constructor): a value is written as it reads
    Json(bool value) : type_(Type::boolean), boolean_(value) {}  // NOLINT(google-explicit-constructor)
    Json(int32_t value) : Json(static_cast<int64_t>(value)) {}   // NOLINT(google-explicit-constructor)
    Json(int64_t value)
        : type_(Type::number), number_(static_cast<double>(value)), integer_(true) {}  // NOLINT
    Json(uint64_t value) : Json(static_cast<int64_t>(value)) {}  // NOLINT(google-explicit-constructor)
    Json(double value) : type_(Type::number), number_(value) {}  // NOLINT(google-explicit-constructor)
    Json(std::string value) : type_(Type::string), text_(std::move(value)) {}  // NOLINT
    Json(const char *value) : Json(std::string(value)) {}       // NOLINT(google-explicit-constructor)
    Json(std::string_view value) : Json(std::string(value)) {}  // NOLINT(google-explicit-constructor)

    static Json array();
    static Json object();

    Type type() const { return type_; }
    bool is_null() const { return type_ == Type::null; }

    // An array's: appends. An object's: sets `key`, in place if it is there.
    Json &push(Json value);
    Json &set(const std::string &key, Json value);

    // A member of an object, or null when there is none (or no object).
    const Json &operator[](std::string_view key) const;
    // The value, or `otherwise` when it is of another type.
    bool boolean_or(bool otherwise) const { return type_ == Type::boolean ? boolean_ : otherwise; }
    double number_or(double otherwise) const { return type_ == Type::number ? number_ : otherwise; }
    std::string string_or(const std::string &otherwise) const
    {
        return type_ == Type::string ? text_ : otherwise;
    }
    const std::vector<Json> &items() const { return items_; }  // an array's; empty for anything else
    const std::vector<std::pair<std::string, Json>> &members() const { return members_; }

    // One line, no line feed at its end.
    std::string dump() const;

private:
    void dump_to(std::string &out) const;

    Type type_ = Type::null;
    bool boolean_ = false;
    double number_ = 0;
    bool integer_ = false;  // written without a fraction
    std::string text_;
    std::vector<Json> items_;
    std::vector<std::pair<std::string, Json>> members_;
};

// `text` as a JSON string, quotes included.
std::string json_quoted(std::string_view text);

// One JSON value and nothing else but white space; std::nullopt with `why`
// (where and what) when it is not.
std::optional<Json> parse_json(std::string_view text, std::string &why);

// The values of a JSON lines text (a value a line, blank lines skipped), or
// of one JSON value that spans lines: an array's items, or the value.
std::optional<std::vector<Json>> parse_json_records(std::string_view text, std::string &why);

}  // namespace pellmar::explore

#endif
