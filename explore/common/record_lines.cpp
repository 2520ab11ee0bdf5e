// SPDX-License-Identifier: MIT
#include "explore/common/record_lines.h"

#include "common/escaped_text.h"
#include "system/output_file.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace pellmar::explore {

namespace {

// The bytes that common::escaped wrote as \xNN, back.
std::string unescaped(std::string_view text)
{
    std::string bytes;
    // The decoded text is never longer than `text`, since four characters become one byte, so one
    // reservation is enough.
    bytes.reserve(text.size());
    for (std::size_t at = 0; at < text.size(); ++at) {
        // Both digits must be there: a "\x4" at the end of the text is copied as it stands. The
        // digits of "\x0a" give 10, a line feed, and 3 more steps with the loop's own pass over
        // all four characters.
        if (text.substr(at, 2) == "\\x" && at + 4 <= text.size()) {
            bytes.push_back(static_cast<char>(std::strtol(std::string(text.substr(at + 2, 2)).c_str(), nullptr, 16)));
            at += 3;
        } else {
            bytes.push_back(text[at]);
        }
    }
    return bytes;
}

}  // namespace

std::string record_line(std::string_view word, std::string_view rest)
{
    std::string line(word);
    // Without a rest no space is written, so record_lines finds none and gives back an empty rest.
    if (!rest.empty()) {
        line.append(" ").append(pellmar::common::escaped(rest));
    }
    return line.append("\n");
}

std::vector<RecordLine> record_lines(std::string_view text)
{
    std::vector<RecordLine> lines;
    // What follows the last line feed is never reached, which drops a line cut short.
    for (std::size_t end = text.find('\n'); end != std::string_view::npos; end = text.find('\n')) {
        const std::string_view line = text.substr(0, end);
        const std::size_t space = line.find(' ');
        lines.push_back({std::string(line.substr(0, space)),
                         space == std::string_view::npos ? std::string() : unescaped(line.substr(space + 1))});
        text.remove_prefix(end + 1);
    }
    return lines;
}

std::string write_record(const std::string &path, const std::string &record)
{
    pellmar::system::OutputFile out(path);
    auto failed = out.open();
    // A commit is tried only after a successful open; `failed` then holds whichever of the two
    // errors came.
    if (!failed) {
        std::fputs(record.c_str(), out.stream());
        failed = out.commit();
    }
    return failed ? failed->message : std::string();
}

std::string file_text(const std::string &path)
{
    std::ifstream file(path, std::ios::binary);
    // A stream that did not open yields the end iterator at once, hence "".
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

}  // namespace pellmar::explore
