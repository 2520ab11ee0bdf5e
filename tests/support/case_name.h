// SPDX-License-Identifier: MIT
// The parts of the names of parameterised tests' cases, as GoogleTest and
// ctest show them: short, and made of letters, digits and underscores only.
#ifndef PELLMAR_TESTS_CASE_NAME_H
#define PELLMAR_TESTS_CASE_NAME_H

#include <cstdint>
#include <string>

namespace pellmar_test {

// A number as a part of a name, which may hold no '-': 5, Minus50.
inline std::string name_number(int64_t value)
{
    return value < 0 ? "Minus" + std::to_string(-static_cast<uint64_t>(value)) : std::to_string(value);
}

}  // namespace pellmar_test

#endif
