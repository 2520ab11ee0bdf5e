// SPDX-License-Identifier: MIT
// The six numbers of a run: their strict parse, the type that holds them and
// their one text, "B P C N PD CD". Header-only and free of the trace
// library, so that test-pellmar and pellmar-trace read and write the
// numbers the same way.
#ifndef PELLMAR_COMMON_RUN_NUMBERS_H
#define PELLMAR_COMMON_RUN_NUMBERS_H

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace pellmar {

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

// The six numbers a run was given, in command-line order.
struct RunConfig {
    int32_t buffer_size;
    int32_t num_producers;
    int32_t num_consumers;
    int32_t num_items;
    int32_t max_producer_delay;
    int32_t max_consumer_delay;
};

inline constexpr std::size_t run_number_count = 6;

// The numbers in command-line order, for code that walks all six.
inline constexpr std::array<int32_t RunConfig::*, run_number_count> run_number_fields{
    &RunConfig::buffer_size, &RunConfig::num_producers,      &RunConfig::num_consumers,
    &RunConfig::num_items,   &RunConfig::max_producer_delay, &RunConfig::max_consumer_delay};

// Their names as the usage text gives them, without the "(msec)".
inline constexpr std::array<const char *, run_number_count> run_number_names{
    "buffsize", "producers", "consumers", "items", "producer_delay", "consumer_delay"};

// Reads the first six of `words` into `config` in order; `words` holds at
// least six. Returns the index of the first word refused by
// parse_positive_int32, or nullopt when all six are good; `config` is whole
// only then.
inline std::optional<std::size_t> parse_run_numbers(const std::vector<std::string> &words, RunConfig &config)
{
    for (std::size_t i = 0; i < run_number_count; ++i) {
        if (!parse_positive_int32(words.at(i).c_str(), &(config.*run_number_fields[i]))) {
            return i;
        }
    }
    return std::nullopt;
}

// The six numbers in decimal, one word each, in command-line order: the
// arguments to give test-pellmar.
inline std::vector<std::string> run_number_words(const RunConfig &config)
{
    std::vector<std::string> words;
    words.reserve(run_number_count);
    for (const auto field : run_number_fields) {
        words.push_back(std::to_string(config.*field));
    }
    return words;
}

// Words joined by single spaces.
inline std::string joined_by_spaces(const std::vector<std::string> &words)
{
    std::string text;
    for (const std::string &word : words) {
        if (!text.empty()) {
            text += ' ';
        }
        text += word;
    }
    return text;
}

// "B P C N PD CD": the six numbers as one text.
inline std::string run_numbers_text(const RunConfig &config)
{
    return joined_by_spaces(run_number_words(config));
}

}  // namespace pellmar

#endif
