// SPDX-License-Identifier: MIT
// The synopsis, the help and what follows a bad command line, all written
// from the table of verbs.
#include "tool/command_line.h"
#include "tool/verb_table.h"

#include <algorithm>
#include <iterator>

namespace pellmar::tool {

namespace {

const std::span<const UsageLine> table = usage_table();

// The longest line of the synopsis: it fits 80 columns with the cursor
// after it.
constexpr std::size_t widest_line = 79;

// The verbs' descriptions in --help are set in a column this far in.
constexpr std::size_t description_column = 10;

// Between the synopsis and the verbs in --help.
constexpr std::string_view before_verbs =
    "\n"
    "Reads a trace written by test-pellmar from FILE, or from standard input\n"
    "when FILE is absent or \"-\".\n"
    "\n";

// After the verbs in --help.
constexpr std::string_view after_verbs =
    "\n"
    "NUMBERS are the six given to test-pellmar (buffsize producers consumers\n"
    "items producer_delay consumer_delay); with them, ids, capacity, the\n"
    "number of items and the earliest times are checked too. A trace can only\n"
    "be consistent with the numbers, not prove them: the delays' upper bounds\n"
    "cannot be checked (a sleep may always last longer than it was drawn),\n"
    "nor can larger counts of workers or a larger capacity be ruled out.\n"
    "\"-o -\" writes to standard output. An output that is the input, or\n"
    "another output, is refused.\n"
    "\n"
    "--partial takes a trace that stops early (a run interrupted, or still\n"
    "going): check verifies what the beginning of a run must keep and says\n"
    "how far it got; the others show what it holds, with what was going on\n"
    "at the end drawn up to its last time. A last line without its line\n"
    "feed is left out, and named on standard error.\n"
    "\n"
    "Exit status: 0 the trace is valid; 1 it is not, or test-pellmar failed;\n"
    "2 bad command line, unreadable input or unwritable output; 130, 143 or\n"
    "129 run was interrupted by SIGINT, SIGTERM or SIGHUP.\n";

// One usage line: "pellmar-trace plot" and what follows it, a word, or an
// option with its value, at a time.
struct Usage {
    std::string head;
    std::vector<std::string> items;
};

std::vector<std::string> word_items(Words words)
{
    if (words == Words::numbers_and_file) {
        return {"[NUMBERS]", "[FILE]"};
    }
    return {"NUMBERS"};
}

std::vector<Usage> usages()
{
    std::vector<Usage> all;
    for (const UsageLine &line : table) {
        Usage usage{std::string(program) + " " + std::string(line.name), {}};
        std::transform(line.options.begin(), line.options.end(), std::back_inserter(usage.items),
                       option_item);
        for (std::string &word : word_items(line.words)) {
            usage.items.push_back(std::move(word));
        }
        all.push_back(std::move(usage));
    }
    all.push_back(Usage{std::string(program), {"--help", "|", "--version"}});
    return all;
}

// `lead`, then the usage line; what does not fit goes on under its first item.
std::string wrapped(const Usage &usage, std::string_view lead)
{
    std::string text = std::string(lead) + usage.head;
    const std::string indent(text.size() + 1, ' ');
    std::size_t width = text.size();
    for (const std::string &item : usage.items) {
        if (width + 1 + item.size() > widest_line) {
            text += '\n';
            text += indent;
            text += item;
            width = indent.size() + item.size();
        } else {
            text += " " + item;
            width += 1 + item.size();
        }
    }
    return text + "\n";
}

// "  plot    draw the buffer's ...", its further lines under the first.
std::string described(const UsageLine &line)
{
    std::string label = "  " + std::string(line.name);
    label.resize(description_column, ' ');
    std::string text;
    std::string_view rest = line.description;
    for (;;) {
        const std::size_t end = rest.find('\n');
        text += label + std::string(rest.substr(0, end)) + "\n";
        if (end == std::string_view::npos) {
            return text;
        }
        rest.remove_prefix(end + 1);
        label.assign(description_column, ' ');
    }
}

}  // namespace

std::vector<std::string> usage_lines()
{
    std::vector<std::string> lines;
    for (const Usage &usage : usages()) {
        std::string line = usage.head;
        for (const std::string &item : usage.items) {
            line += " " + item;
        }
        lines.push_back(std::move(line));
    }
    return lines;
}

std::string synopsis_text()
{
    std::string text;
    for (const Usage &usage : usages()) {
        text += wrapped(usage, text.empty() ? "usage: " : "       ");
    }
    return text;
}

std::string usage_error_text(std::optional<Verb> verb)
{
    std::string text;
    if (verb) {
        const auto all = usages();
        for (std::size_t line = 0; line < table.size(); ++line) {
            if (table[line].verb == *verb) {
                text += wrapped(all[line], text.empty() ? "usage: " : "       ");
            }
        }
    } else {
        text = "verbs:";
        for (const UsageLine &line : table) {
            if (!line.description.empty()) {
                // Appended piece by piece: gcc 12 at -O3 takes " " + string
                // for an overlapping copy.
                text += ' ';
                text += line.name;
            }
        }
        text += "\n";
    }
    return text + "Try '" + std::string(program) + " --help' for more information.\n";
}

std::string help_text(const std::string &manual)
{
    std::string text = synopsis_text() + std::string(before_verbs);
    for (const UsageLine &line : table) {
        if (!line.description.empty()) {
            text += described(line);
        }
    }
    return text + std::string(after_verbs) + manual + " has the rest.\n";
}

}  // namespace pellmar::tool
