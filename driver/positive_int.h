// SPDX-License-Identifier: MIT
// Strict conversion of one command-line argument to a positive 32-bit count.
#ifndef PELLMAR_DRIVER_POSITIVE_INT_H
#define PELLMAR_DRIVER_POSITIVE_INT_H

#include <cerrno>
#include <cstdint>
#include <cstdlib>

// Accepts exactly what strtoll reads in base 10 over the whole text (leading
// white space, one optional sign, decimal digits, nothing after) whose value
// lies in 1..INT32_MAX. Nothing is narrowed: 4294967297 is refused, not read
// as 1. On success stores the value and returns true; otherwise leaves
// `value` alone and returns false. errno is left as it was.
inline bool parse_positive_int32(const char *text, int32_t *value)
{
    const int saved_errno = errno;
    errno = 0;
    char *end = nullptr;
    const long long parsed = std::strtoll(text, &end, 10);
    const bool out_of_range = errno == ERANGE;
    errno = saved_errno;

    const bool whole_text_is_a_number = end != text && *end == '\0';
    if (!whole_text_is_a_number || out_of_range || parsed < 1 || parsed > INT32_MAX) {
        return false;
    }
    *value = static_cast<int32_t>(parsed);
    return true;
}

#endif
