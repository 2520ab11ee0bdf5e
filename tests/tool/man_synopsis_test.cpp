// SPDX-License-Identifier: MIT
// The man page's SYNOPSIS held against the table of verbs that the parser
// and --help are made from: a verb, an option or a word added to one and not
// the other fails here.
#include "tool/command_line.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace pellmar::tool;

std::string lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// "\-" is a minus sign to troff; a plain '-' here.
std::string unescaped(std::string text)
{
    for (std::size_t at = text.find("\\-"); at != std::string::npos; at = text.find("\\-", at)) {
        text.erase(at, 1);
    }
    return text;
}

// One macro line in plain words: ".B x y" is "x y"; the alternating fonts
// (.RB, .RI, .IR, .BR) join their arguments: ".RB [ \-\-json ]" is "[--json]".
std::string rendered(const std::string &line)
{
    std::istringstream words(line);
    std::string macro;
    words >> macro;
    if (macro == ".B" || macro == ".I") {
        std::string rest;
        std::getline(words >> std::ws, rest);
        return unescaped(rest);
    }
    if (macro == ".RB" || macro == ".RI" || macro == ".IR" || macro == ".BR") {
        std::string joined;
        for (std::string word; words >> word;) {
            joined += word;
        }
        return unescaped(joined);
    }
    return unescaped(line);
}

// The usage lines of the SYNOPSIS section, rendered; ".br" ends each.
std::vector<std::string> man_usage_lines(std::istream &page)
{
    std::vector<std::string> lines;
    std::string current;
    bool inside = false;
    for (std::string line; std::getline(page, line);) {
        if (line.starts_with(".SH")) {
            if (inside) {
                break;
            }
            inside = line == ".SH SYNOPSIS";
        } else if (inside && line == ".br") {
            lines.push_back(current);
            current.clear();
        } else if (inside) {
            current += (current.empty() ? "" : " ") + rendered(line);
        }
    }
    if (!current.empty()) {
        lines.push_back(current);
    }
    return lines;
}

TEST(PellmarTraceManSynopsis, RenderingFollowsTheMacros)
{
    std::istringstream page(".SH NAME\nx\n.SH SYNOPSIS\n.B prog verb \\-\\-a \\-o\n.I dir\n.RB [ \\-\\-from\n"
                            ".IR ms ]\n.RI [ numbers ]\n.br\n.B prog \\-\\-help\n|\n.B \\-\\-version\n"
                            ".SH DESCRIPTION\n.B ignored\n");
    EXPECT_EQ(man_usage_lines(page),
              (std::vector<std::string>{"prog verb --a -o dir [--from ms] [numbers]", "prog --help | --version"}));
}

// Line by line: the same verbs, each with the same options in the same
// order, the same values, the same bare or bracketed, the same words.
// The man page sets values in lower case italics.
TEST(PellmarTraceManSynopsis, SaysWhatTheTableSays)
{
    std::ifstream page(PELLMAR_TRACE_MAN_PAGE);
    ASSERT_TRUE(page) << PELLMAR_TRACE_MAN_PAGE;
    const std::vector<std::string> man = man_usage_lines(page);
    std::vector<std::string> table = usage_lines();
    std::transform(table.begin(), table.end(), table.begin(), lower);
    ASSERT_EQ(man.size(), table.size());
    for (std::size_t i = 0; i < man.size(); ++i) {
        EXPECT_EQ(man[i], table[i]) << "usage line " << i + 1;
    }
}

}  // namespace
