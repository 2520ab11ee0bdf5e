// SPDX-License-Identifier: MIT
// Fitting run's verdict and summary to a terminal's width.
#include "trace/fit_width.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

using pellmar::trace::fit_to_width;

std::vector<std::string> words_of(const std::string &text)
{
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string word; in >> word;) {
        words.push_back(word);
    }
    return words;
}

std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

TEST(TraceLibraryFitWidth, BreaksAtWordsAndIndentsUnderTheSecondField)
{
    const struct {
        const char *text;
        std::size_t width;
        const char *fitted;
    } cases[] = {
        {"short\n", 10, "short\n"},
        {"exactly 10\n", 10, "exactly 10\n"},
        {"ok: one two three four\n", 12, "ok: one two\n    three\n    four\n"},
        {"buffer    mean 2.3 of 5; full\n", 20, "buffer    mean 2.3\n          of 5; full\n"},
        // A second field past half the width: indented by four instead.
        {"abcdefghijkl x y z w\n", 16, "abcdefghijkl x y\n    z w\n"},
        // A word longer than the room stays whole.
        {"a verylongwordindeed b\n", 8, "a\n  verylongwordindeed\n  b\n"},
        // Blanks at a break are dropped, not carried to the next line.
        {"ok: aaa    bbb\n", 8, "ok: aaa\n    bbb\n"},
        // No line feed at the end: none added.
        {"ok: one two three", 12, "ok: one two\n    three"},
        {"", 10, ""},
        {"\n\n", 10, "\n\n"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(fit_to_width(c.text, c.width), c.fitted) << c.text;
    }
}

TEST(TraceLibraryFitWidth, KeepsTheWordsAndFitsEveryLineThatCanFit)
{
    const std::string summary =
        "ok: 1200 lines, 300 items produced, added, removed and consumed by 2 producers and 2 consumers; "
        "matches 3 2 2 300 20 20\n"
        "buffer      mean count 2.13 of capacity 5; full 14.1% of the time (84 ms), empty 23.4% (139 ms)\n"
        "            count      share of time\n"
        "            0          23.4% #########\n";
    for (const std::size_t width : {40U, 60U, 80U, 100U}) {
        const std::string fitted = fit_to_width(summary, width);
        EXPECT_EQ(words_of(fitted), words_of(summary)) << width;
        for (const std::string &line : lines_of(fitted)) {
            EXPECT_LE(line.size(), width) << line;
        }
    }
}

}  // namespace
