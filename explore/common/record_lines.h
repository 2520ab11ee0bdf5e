// SPDX-License-Identifier: MIT
// The one shape of what pellmar-explore's processes hand one another in
// files: the monitor's data (front end to explorer), a configuration's
// search (search process to explorer), the verdict (explorer to front end).
// A record is lines of a word and, after one space, the rest of the line:
//
//   schedules 120
//   failed deadlock every thread waits
//
// The rest is escaped as trace text is (common/escaped_text.h), so that a
// file's name with a line feed in it is one line too. Only whole lines
// count: a process that ended while writing its last line leaves that line
// out, and its record then lacks what it had to say last.
#ifndef PELLMAR_EXPLORE_RECORD_LINES_H
#define PELLMAR_EXPLORE_RECORD_LINES_H

#include <string>
#include <string_view>
#include <vector>

namespace pellmar::explore {

struct RecordLine {
    std::string word;
    std::string rest;  // after the space that follows the word; may hold spaces itself
};

// "WORD REST\n", or "WORD\n" when `rest` is empty.
std::string record_line(std::string_view word, std::string_view rest = {});

// The whole lines of `text`, each split at its first space, its rest as it
// was before record_line escaped it.
std::vector<RecordLine> record_lines(std::string_view text);

// Writes `record` to `path`, made or replaced whole or not at all
// (system/output_file.h); "" or why not.
std::string write_record(const std::string &path, const std::string &record);

// The whole of the file at `path`, or "" when it cannot be read.
std::string file_text(const std::string &path);

}  // namespace pellmar::explore

#endif
