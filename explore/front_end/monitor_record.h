// SPDX-License-Identifier: MIT
// A monitor's JSON record (--json): what the front end knows (the tool,
// the monitor, the range, the build, a death before the verdict) around
// the explorer's part (explore/explorer/result_json.h). Its shape is the
// schema's, docs/pellmar-explore-result.schema.json, version
// record_version: a change that a reader of the old shape would misread
// takes a new version.
#ifndef PELLMAR_EXPLORE_MONITOR_RECORD_H
#define PELLMAR_EXPLORE_MONITOR_RECORD_H

#include "explore/common/explore_options.h"
#include "explore/common/json.h"

#include <string>
#include <vector>

namespace pellmar::explore {

inline constexpr int record_version = 1;
inline constexpr const char record_format[] = "pellmar-explore-result";

// How a monitor is named in records and tables: its one file, else the
// directory its files share, else the files one after another.
std::string monitor_name(const std::vector<std::string> &files);

// The record: `part` is the explorer's, or one of the parts below.
Json monitor_record(const ExploreOptions &options, const std::vector<std::string> &files, const Json &part,
                    double seconds);

// The part of a monitor whose verdict the explorer did not give: an error
// ("error", exit status 2) with `why`, and the compiler's or linker's
// messages when it did not build; or a failure of kind `kind` (the
// monitor's code ended the explorer, its time ran out).
Json build_failure_part(const std::string &why, const std::string &messages);
Json ended_part(const std::string &verdict, int exit_status, const std::string &kind,
                const std::string &words);

// Whether a record's verdict is no failure (proved, or no proof).
bool passed(const Json &record);

}  // namespace pellmar::explore

#endif
