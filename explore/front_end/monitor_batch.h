// SPDX-License-Identifier: MIT
// Many monitors at once: --each explores each on its own, in a
// pellmar-explore of its own (its own build directory, its own verdict;
// one that crashes, hangs or does not build touches no other), as many at
// once as there are processors; --commands prints those runs as shell
// commands instead, for GNU parallel or a Slurm array; --from-results
// merges the records such runs wrote.
#ifndef PELLMAR_EXPLORE_MONITOR_BATCH_H
#define PELLMAR_EXPLORE_MONITOR_BATCH_H

#include "explore/common/explore_options.h"

namespace pellmar::explore {

// --each and --commands: the exit status, 0 when every monitor's verdict
// is no failure, 1 when any is another, 2 for a bad operand or an output
// that cannot be written.
int explore_each(const ExploreOptions &options);

// --from-results: the same statuses.
int merge_results(const ExploreOptions &options);

}  // namespace pellmar::explore

#endif
