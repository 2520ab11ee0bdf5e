// SPDX-License-Identifier: MIT
// The exploration that pellmar-explore runs over a user's monitor, linked
// into one program with it: the configurations of the range, smallest
// first, each searched until the shortest failing schedule is known, and
// the report.
#ifndef PELLMAR_EXPLORE_EXPLORE_RUN_H
#define PELLMAR_EXPLORE_EXPLORE_RUN_H

#include "explore/common/explore_options.h"

#include <cstdio>

namespace pellmar::explore {

// Exit status: 0 no failure, 1 a failure or a schedule that does not end,
// 2 the monitor makes a call that the explorer does not control.
// With a failure, writes its trace and picture where the options say.
int explore_and_report(const ExploreOptions &options, std::FILE *out, std::FILE *err);

// The verdict `status` with the calls the sandbox refused the monitor's
// code, in any of the explorer's processes: named on `err`, and a search
// that found nothing else (and said no pass) then ends with 2, as a call
// the explorer does not control does.
int judge_refused_calls(int status, std::FILE *err);

}  // namespace pellmar::explore

#endif
