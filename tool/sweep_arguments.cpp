// SPDX-License-Identifier: MIT
#include "tool/sweep_arguments.h"

#include "common/run_numbers.h"

#include <algorithm>

namespace pellmar::tool {

using trace::RunConfig;
using trace::SweepOptions;

namespace {

// Turns the words of a sweep into options, and the options back into single runs.
// take_sweep_numbers splits and parses the words into a base configuration, the list of values and
// the index of the number that varies, then checks the options against each other. sweep_config
// and trace_name rely on that index and base, so they come after it has succeeded.
std::vector<std::string> split_commas(const std::string &text)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = text.find(',', start);
        // Without a further comma the count is far too large, and substr cuts it to the rest of
        // the text. "4,8" gives "4" and "8"; "4," gives "4" and an empty part; empty text gives
        // one empty part.
        parts.push_back(text.substr(start, comma - start));
        if (comma == std::string::npos) {
            return parts;
        }
        start = comma + 1;
    }
}

// The values of a list; a comma at its end makes a list of one ("4,").
std::vector<std::string> list_values(const std::string &word)
{
    std::vector<std::string> parts = split_commas(word);
    // Drops one empty part only, so "4,," still leaves an empty value for parse_run_number to
    // judge.
    if (parts.size() > 1 && parts.back().empty()) {
        parts.pop_back();
    }
    return parts;
}

// The six numbers, exactly one of them a list of distinct values.
std::optional<std::string> take_numbers(const std::vector<std::string> &words, SweepOptions &options)
{
    if (words.size() != common::run_number_count) {
        return "sweep takes the six numbers of test-pellmar, one of them a comma list, not " +
               std::to_string(words.size()) + " words";
    }
    // The comma makes the list, not the number of values: "4," counts, "4" does not.
    const auto lists = std::count_if(words.begin(), words.end(), [](const std::string &word) {
        return word.find(',') != std::string::npos;
    });
    if (lists != 1) {
        return std::string(
            "exactly one of the six numbers must be a comma list of the values to run "
            "(\"4,\" for one value)");
    }
    for (std::size_t i = 0; i < words.size(); ++i) {
        const bool list = words[i].find(',') != std::string::npos;
        for (const std::string &part : list ? list_values(words[i]) : split_commas(words[i])) {
            int32_t value = 0;
            if (auto refusal = common::parse_run_number(i, part, value)) {
                return refusal;
            }
            // Compares parsed numbers, not their text. Equal values would give two runs the same
            // trace name. The search covers all of options.values, so it must be empty when the
            // parsing starts.
            if (list &&
                std::find(options.values.begin(), options.values.end(), value) != options.values.end()) {
                return std::string(common::run_number_names[i]) + " lists " + part + " twice";
            }
            if (list) {
                options.values.push_back(value);
            }
            // For the list, each value overwrites the one before.
            options.base.*common::run_number_fields[i] = value;
        }
        if (list) {
            options.varied = i;
        }
    }
    // Puts the first value back in the base: after "4,8" the field holds 8 and becomes 4 here.
    // front() has an element, because a list yields at least one part and a part that is refused
    // has already returned.
    options.base.*common::run_number_fields.at(options.varied) = options.values.front();
    return std::nullopt;
}

std::optional<std::string> check_combination(const SweepOptions &options)
{
    if (options.commands && options.directory.empty()) {
        return std::string("--commands needs -o DIR, where the runs write their traces");
    }
    if (options.commands && (!options.traces_path.empty() || !options.plot_path.empty() || options.json)) {
        return std::string("--commands only prints the commands: no --traces, --plot or --json with it");
    }
    if (!options.traces_path.empty() && !options.directory.empty()) {
        return std::string("--traces reads the traces in DIR: no -o with it");
    }
    return std::nullopt;
}

}  // namespace

RunConfig sweep_config(const SweepOptions &options, int32_t value)
{
    RunConfig config = options.base;
    // Changes a copy, so the base stays the same for the next value; at() throws if the index is
    // out of range.
    config.*common::run_number_fields.at(options.varied) = value;
    return config;
}

std::string trace_name(const std::string &directory, const RunConfig &config, int32_t repeat)
{
    std::string name = directory + "/";
    for (const std::string &word : common::run_number_words(config)) {
        name += word + "-";
    }
    // Each word was followed by a dash; the last dash becomes the dot before "run".
    // "DIR/10-4-4-20000-2-2-" turns into "DIR/10-4-4-20000-2-2.".
    name.back() = '.';
    return name + "run" + std::to_string(repeat) + ".trace";
}

std::optional<std::string> take_repeat(const std::string &value, SweepOptions &options)
{
    int32_t repeat = 0;
    // The limit is tested only once parsing has succeeded: 1000 passes, 1001 is refused, and a
    // refusal leaves options.repeat as it was.
    if (!common::parse_positive_int32(value.c_str(), &repeat) || repeat > most_repeats) {
        return "--repeat needs a whole number from 1 to " + std::to_string(most_repeats) + ", not \"" +
               value + "\"";
    }
    options.repeat = repeat;
    return std::nullopt;
}

std::optional<std::string> take_sweep_numbers(const std::vector<std::string> &words, SweepOptions &options)
{
    // A bad number is reported before a bad combination, and may leave options partly filled.
    if (auto error = take_numbers(words, options)) {
        return error;
    }
    return check_combination(options);
}

}  // namespace pellmar::tool
