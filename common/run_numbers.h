// SPDX-License-Identifier: MIT
// The six numbers of a run: their strict parse and the one message that
// refuses a bad one, the type that holds them and their one text,
// "B P C N PD CD". Header-only and free of the trace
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
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace pellmar::common {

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

// What a refused number is told, the one wording of every verb of
// pellmar-trace: "consumers must be a whole number from 1 to 2147483647,
// not \"x\"". `index` is the number's place in command-line order.
inline std::string run_number_refusal(std::size_t index, const std::string &word)
{
    return std::string(run_number_names.at(index)) + " must be a whole number from 1 to " +
           std::to_string(INT32_MAX) + ", not \"" + word + "\"";
}

// Reads `word` as number `index` by parse_positive_int32: stores it in
// `value` and returns nullopt, or leaves `value` alone and returns the
// refusal. Sweep reads each value of its comma list through this too.
inline std::optional<std::string> parse_run_number(std::size_t index, const std::string &word, int32_t &value)
{
    if (!parse_positive_int32(word.c_str(), &value)) {
        return run_number_refusal(index, word);
    }
    return std::nullopt;
}

// The one parse of the six numbers: exactly six words, each read by
// parse_run_number. Returns the numbers, or what is wrong: the refusal of
// the first bad word, or for any other count of words how many there were.
inline std::variant<RunConfig, std::string> parse_run_numbers(std::span<const std::string> words)
{
    if (words.size() != run_number_count) {
        return "give the six numbers, not " + std::to_string(words.size()) +
               (words.size() == 1 ? " word" : " words");
    }
    RunConfig config{};
    for (std::size_t i = 0; i < run_number_count; ++i) {
        if (auto refusal = parse_run_number(i, words[i], config.*run_number_fields[i])) {
            return *std::move(refusal);
        }
    }
    return config;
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

}  // namespace pellmar::common

#endif
