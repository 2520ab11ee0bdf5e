// SPDX-License-Identifier: MIT
// Fuzzes the argument check against an independent, plainly correct model
// of the rule: after leading white space, an optional sign and one or more
// decimal digits make up the whole text, and the value is 1..2147483647.
#include "common/run_numbers.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

namespace {

bool is_c_locale_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::optional<int32_t> model(const std::string &text)
{
    std::size_t at = 0;
    while (at < text.size() && is_c_locale_space(text[at])) {
        ++at;
    }
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
        negative = text[at] == '-';
        ++at;
    }
    const std::size_t digits_start = at;
    uint64_t value = 0;
    bool too_big = false;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
        value = too_big ? value : value * 10 + static_cast<uint64_t>(text[at] - '0');
        too_big = too_big || value > INT32_MAX;
    }
    if (at == digits_start || at != text.size() || negative || too_big || value == 0) {
        return std::nullopt;
    }
    return static_cast<int32_t>(value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size)
{
    // A command-line argument is a C string: it ends at the first NUL.
    std::string text(reinterpret_cast<const char *>(data), size);
    text.resize(text.find('\0') == std::string::npos ? text.size() : text.find('\0'));

    int32_t value = -1;
    const bool accepted = pellmar::common::parse_positive_int32(text.c_str(), &value);
    const std::optional<int32_t> expected = model(text);
    if (accepted != expected.has_value() || (accepted && value != *expected)) {
        std::fprintf(stderr, "argument \"%s\": check says %s %d, model says %s %d\n", text.c_str(),
                     accepted ? "accepted" : "refused", value, expected ? "accepted" : "refused",
                     expected.value_or(0));
        std::abort();
    }
    return 0;
}
