// SPDX-License-Identifier: MIT
// What many monitors' records (explore/front_end/monitor_record.h) come
// to, in the forms a teacher and a CI system read: a line per monitor, a
// table, CSV, JUnit XML.
#ifndef PELLMAR_EXPLORE_GRADE_TABLE_H
#define PELLMAR_EXPLORE_GRADE_TABLE_H

#include "explore/common/json.h"

#include <string>
#include <vector>

namespace pellmar::explore {

// "proved: NAME, 4 of 4 configurations", "failed: NAME: WORDS (KIND), in
// CONFIGURATION", "error: NAME: WHY": one line, with its line feed.
std::string grade_line(const Json &record);

// A column each for the monitor, its verdict, its finding's kind, the
// configurations passed of those in the range, the schedules and the
// seconds: aligned text, or CSV (RFC 4180: a header, then a row each).
std::string grade_table(const std::vector<Json> &records);
std::string grade_csv(const std::vector<Json> &records);

// JUnit XML: a test case for each monitor, or with `per_configuration`
// for each configuration of each (a monitor without any, one that did not
// build, is a test case of its own); a failure with its finding and
// schedule, an error for what is no verdict on the monitor's schedules.
std::string grade_junit(const std::vector<Json> &records, bool per_configuration);

}  // namespace pellmar::explore

#endif
