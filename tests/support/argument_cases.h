// SPDX-License-Identifier: MIT
// One table of command-line arguments, accepted (with the value read) or
// refused, shared by the unit tests of the conversion and the tests of the
// program's command line.
#ifndef PELLMAR_TESTS_ARGUMENT_CASES_H
#define PELLMAR_TESTS_ARGUMENT_CASES_H

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace pellmar_test {

struct ArgumentText {
    const char *label;             // a test name
    std::string text;              // the argument as given
    std::optional<int32_t> value;  // the value read, or nullopt when refused
};

inline void PrintTo(const ArgumentText &argument, std::ostream *out)
{
    *out << '"' << argument.text << '"';
}

inline std::vector<ArgumentText> argument_cases()
{
    using std::nullopt;
    return {
        {"Twelve", "12", 12},
        {"LeadingBlanks", "  12", 12},
        {"LeadingTabAndNewline", "\t\n12", 12},
        {"PlusSign", "+12", 12},
        {"LeadingZeros", "007", 7},
        {"One", "1", 1},
        {"Int32Max", "2147483647", 2147483647},
        {"Zero", "0", nullopt},
        {"MinusZero", "-0", nullopt},
        {"Negative", "-4", nullopt},
        {"Empty", "", nullopt},
        {"OnlyBlanks", "   ", nullopt},
        {"OnlySign", "+", nullopt},
        {"TwoSigns", "+-3", nullopt},
        {"TrailingLetters", "12abc", nullopt},
        {"TrailingBlank", "12 ", nullopt},
        {"Decimal", "1.5", nullopt},
        {"Hexadecimal", "0x10", nullopt},
        {"Exponent", "1e3", nullopt},
        {"TwoToThe31", "2147483648", nullopt},
        {"TwoToThe32", "4294967296", nullopt},
        {"TwoToThe32PlusOne", "4294967297", nullopt},
        {"MinusTwoToThe32MinusOne", "-4294967295", nullopt},
        {"AboveInt64", "99999999999999999999", nullopt},
        {"BelowInt64", "-99999999999999999999", nullopt},
    };
}

}  // namespace pellmar_test

#endif
