// SPDX-License-Identifier: MIT
#include "explore/front_end/grade_table.h"

#include "explore/front_end/monitor_record.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <string_view>

namespace pellmar::explore {

namespace {

// Turns finished result records, held as Json, into text in four forms: one line for a record, an
// aligned table, CSV and JUnit XML. The table and the CSV both take their cells from row_of, so
// their columns agree. The XML goes through a Case for each testcase, and grade_junit counts these
// while it writes them. Whether a record passed is asked of passed(), not decided here. Records
// are only read, and no call leaves anything behind for the next.
std::string text_of(const Json &value, const std::string &otherwise = "-")
{
    return value.string_or(otherwise);
}

// The cast drops the fraction, so 12.0 prints as "12", where std::to_string on the double would
// give "12.000000". The number must fit int64_t.
std::string whole(double number)
{
    return std::to_string(static_cast<int64_t>(number));
}

std::string seconds_text(double seconds)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", seconds);
    return text;
}

// Each count is made an integer before it is added, so the sum is not rounded as a double would
// be. A record without configurations gives 0.
uint64_t schedules_of(const Json &record)
{
    uint64_t schedules = 0;
    for (const Json &configuration : record["configurations"].items()) {
        schedules += static_cast<uint64_t>(configuration["schedules"].number_or(0));
    }
    return schedules;
}

// The index is compared as a double before it is cast, so a negative or too large one never
// reaches the vector: with three configurations, 2 gives the last, while 3 or the default -1 gives
// `none`. That one is static because a reference to it is returned. Callers tell the two apart
// with is_null(), and must keep the record alive while they use the result.
const Json &failing_configuration(const Json &record)
{
    static const Json none;
    const double index = record["failing_configuration"].number_or(-1);
    const std::vector<Json> &configurations = record["configurations"].items();
    return index >= 0 && index < static_cast<double>(configurations.size())
               ? configurations[static_cast<std::size_t>(index)]
               : none;
}

// The order is shared: row_of fills its cells in it, and grade_table aligns the first three to the
// left as words and the rest to the right as numbers. A column added here needs its cell there,
// and a look at that 3.
constexpr std::array<const char *, 6> columns{"monitor", "verdict",   "finding",
                                              "passed",  "schedules", "seconds"};

// The "passed" cell reads like "3/4". A null total gives "-", so that a run which never had
// configurations does not show as "0/0".
std::array<std::string, columns.size()> row_of(const Json &record)
{
    return {text_of(record["monitor"]["name"]),
            text_of(record["verdict"]),
            text_of(record["finding"]["kind"]),
            record["configurations_total"].is_null()
                ? std::string("-")
                : whole(record["configurations_passed"].number_or(0)) + "/" +
                      whole(record["configurations_total"].number_or(0)),
            std::to_string(schedules_of(record)),
            seconds_text(record["seconds"].number_or(0))};
}

// Quotes are added only where a comma, a quote or a line break would split the field, and a quote
// inside is doubled: a,"b" becomes "a,""b""".
std::string csv_field(const std::string &text)
{
    if (text.find_first_of(",\"\r\n") == std::string::npos) {
        return text;
    }
    std::string quoted = "\"";
    for (const char c : text) {
        quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    }
    return quoted + "\"";
}

// Text as XML 1.0 can carry it, in an attribute or between tags: the
// special characters as entities, and a control character it cannot hold
// at all (any but tab, line feed and carriage return) as U+FFFD. In an
// attribute those three are references, which a parser keeps, where it
// turns each written as itself into a space. (The trace library's SVG
// escaper is out of the front end's reach, and escapes no control byte.)
std::string xml_text(const std::string &text, bool attribute = true)
{
    // The two tables match by position: '>' is found at 2, and entities[2] is its entity.
    constexpr std::string_view special = "&<>\"";
    constexpr std::array<std::string_view, 4> entities{"&amp;", "&lt;", "&gt;", "&quot;"};
    std::string out;
    for (const char c : text) {
        const bool kept = c == '\t' || c == '\n' || c == '\r';
        if (const std::size_t which = special.find(c); which != std::string_view::npos) {
            out += entities[which];
        } else if (attribute && kept) {
            out += "&#" + std::to_string(static_cast<int>(c)) + ";";
        } else {
            // Without the cast, a platform with signed char would see the bytes of a UTF-8
            // sequence as negative, below 0x20, and replace them. The three bytes put in are
            // U+FFFD in UTF-8.
            out += static_cast<unsigned char>(c) < 0x20 && !kept ? std::string("\xef\xbf\xbd")
                                                                 : std::string(1, c);
        }
    }
    return out;
}

// Steps are numbered from 1, a line each, below the finding's words. The text holds at least one
// line feed, so a Case given it as body is never written as an empty element.
std::string schedule_text(const Json &finding)
{
    std::string text = text_of(finding["words"], "") + "\n";
    std::size_t number = 0;
    for (const Json &step : finding["steps"].items()) {
        text += std::to_string(++number) + ". " + text_of(step["words"], "") + "\n";
    }
    return text;
}

// A verdict that is no finding of the monitor's schedules: it did not
// build, it made a call the explorer cannot control, its time ran out.
bool is_error(const std::string &verdict)
{
    return verdict == "error" || verdict == "refused" || verdict == "out of time";
}

// One testcase of the XML. While `element` is empty the testcase counts as passed, and type,
// message and body are not written.
struct Case {
    std::string classname;
    std::string name;
    double seconds = 0;
    std::string element;  // "failure", "error", "skipped" or empty
    std::string type;
    std::string message;
    std::string body;
};

// The whole monitor as one testcase.
Case monitor_case(const Json &record)
{
    Case one{"pellmar-explore",
             text_of(record["monitor"]["name"]),
             record["seconds"].number_or(0),
             {},
             {},
             {},
             {}};
    const std::string verdict = text_of(record["verdict"]);
    if (passed(record)) {
        return one;
    }
    one.element = is_error(verdict) ? "error" : "failure";
    // Running out of time keeps the verdict as type even when a finding is there; otherwise the
    // finding's kind is the more exact one.
    one.type = verdict == "out of time" || record["finding"].is_null() ? verdict
                                                                       : text_of(record["finding"]["kind"]);
    one.message = text_of(record["words"], "");
    // A record with a build part shows the build's messages in place of a schedule.
    one.body = record["build"].is_null() ? schedule_text(record["finding"])
                                         : text_of(record["build"]["messages"], "");
    if (const Json &where = failing_configuration(record); !where.is_null()) {
        one.message += " (" + text_of(where["name"]) + ")";
    }
    return one;
}

// One configuration as a testcase, with the monitor as its class. Only "out of time" and "failed"
// set an element.
Case configuration_case(const Json &record, const Json &configuration)
{
    Case one{text_of(record["monitor"]["name"]),
             text_of(configuration["name"]),
             configuration["seconds"].number_or(0),
             {},
             {},
             {},
             {}};
    const std::string result = text_of(configuration["result"]);
    if (result == "out of time") {
        one.element = "skipped";
        one.message = "not searched within the time limit";
    } else if (result == "failed") {
        const Json &finding = configuration["finding"];
        const std::string kind = text_of(finding["kind"]);
        // These kinds tell of the explorer's limits, not of the monitor's mistake, so they count
        // as errors.
        one.element = kind == "uncontrolled-call" || kind == "unexplored-order" || kind == "explorer-error"
                          ? "error"
                          : "failure";
        one.type = kind;
        one.message = text_of(finding["words"], "");
        one.body = schedule_text(finding);
    }
    return one;
}

}  // namespace

// A proved record gives its counts, as in "proved: queue: 4 of 4 configurations". Any other, even
// one that passed, gives its words, then the finding's kind and the failing configuration where
// there are such.
std::string grade_line(const Json &record)
{
    const std::string verdict = text_of(record["verdict"]);
    const std::string name = text_of(record["monitor"]["name"]);
    if (passed(record) && verdict == "proved") {
        return verdict + ": " + name + ": " + whole(record["configurations_passed"].number_or(0)) + " of " +
               whole(record["configurations_total"].number_or(0)) + " configurations\n";
    }
    std::string line = verdict + ": " + name + ": " + text_of(record["words"], "");
    if (!record["finding"].is_null()) {
        line += " (" + text_of(record["finding"]["kind"]) + ")";
    }
    if (const Json &where = failing_configuration(record); !where.is_null()) {
        line += ", in " + text_of(where["name"]);
    }
    return line + "\n";
}

// Two passes: the widths need every row before the first can be padded.
std::string grade_table(const std::vector<Json> &records)
{
    std::vector<std::array<std::string, columns.size()>> rows;
    std::array<std::size_t, columns.size()> widths{};
    // The header is a row like the others, so a column is never narrower than its name.
    rows.emplace_back();
    std::copy(columns.begin(), columns.end(), rows.back().begin());
    for (const Json &record : records) {
        rows.push_back(row_of(record));
    }
    for (const auto &row : rows) {
        for (std::size_t column = 0; column < columns.size(); ++column) {
            widths[column] = std::max(widths[column], row[column].size());
        }
    }
    std::string text;
    for (const auto &row : rows) {
        std::string line;
        for (std::size_t column = 0; column < columns.size(); ++column) {
            // Words to the left, numbers to the right.
            const std::string pad(widths[column] - row[column].size(), ' ');
            // In a column 7 wide, "12" gets five spaces before it and "abc" four after it.
            line += (column == 0 ? "" : "  ") + (column < 3 ? row[column] + pad : pad + row[column]);
        }
        // For a line of blanks alone, find_last_not_of gives npos, and npos + 1 wraps to 0: the
        // line becomes empty.
        text += line.substr(0, line.find_last_not_of(' ') + 1) + "\n";
    }
    return text;
}

std::string grade_csv(const std::vector<Json> &records)
{
    std::string text;
    for (std::size_t column = 0; column < columns.size(); ++column) {
        // The std::string is needed here: two C strings cannot be added with +.
        text += std::string(column == 0 ? "" : ",") + columns[column];
    }
    text += "\r\n";
    for (const Json &record : records) {
        const auto row = row_of(record);
        for (std::size_t column = 0; column < row.size(); ++column) {
            text += (column == 0 ? "" : ",") + csv_field(row[column]);
        }
        text += "\r\n";
    }
    return text;
}

// The testcases are collected first and written into `body` next, because the totals stand in the
// opening tags ahead of them.
std::string grade_junit(const std::vector<Json> &records, bool per_configuration)
{
    std::vector<Case> cases;
    for (const Json &record : records) {
        const std::vector<Json> &configurations = record["configurations"].items();
        // A record without configurations still gets its one testcase, so that it does not vanish
        // from the report.
        if (!per_configuration || configurations.empty()) {
            cases.push_back(monitor_case(record));
            continue;
        }
        for (const Json &configuration : configurations) {
            cases.push_back(configuration_case(record, configuration));
        }
    }
    std::size_t failures = 0;
    std::size_t errors = 0;
    std::size_t skipped = 0;
    double seconds = 0;
    std::string body;
    for (const Case &one : cases) {
        failures += one.element == "failure" ? 1 : 0;
        errors += one.element == "error" ? 1 : 0;
        skipped += one.element == "skipped" ? 1 : 0;
        // Summed before rounding: two cases of 0.04 each show "0.0", but the total shows "0.1".
        seconds += one.seconds;
        body += "    <testcase classname=\"" + xml_text(one.classname) + "\" name=\"" + xml_text(one.name) +
                "\" time=\"" + seconds_text(one.seconds) + "\"";
        if (one.element.empty()) {
            body += "/>\n";
            continue;
        }
        body += ">\n      <" + one.element + " message=\"" + xml_text(one.message) + "\"";
        body += one.type.empty() ? "" : " type=\"" + xml_text(one.type) + "\"";
        body += one.body.empty() ? "/>\n" : ">" + xml_text(one.body, false) + "</" + one.element + ">\n";
        body += "    </testcase>\n";
    }
    // There is a single suite, so the outer and the inner element carry the same totals.
    const std::string counts = "tests=\"" + std::to_string(cases.size()) + "\" failures=\"" +
                               std::to_string(failures) + "\" errors=\"" + std::to_string(errors) +
                               "\" skipped=\"" + std::to_string(skipped) + "\" time=\"" +
                               seconds_text(seconds) + "\"";
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites name=\"pellmar-explore\" " + counts +
           ">\n  <testsuite name=\"pellmar-explore\" " + counts + ">\n" + body +
           "  </testsuite>\n</testsuites>\n";
}

}  // namespace pellmar::explore
