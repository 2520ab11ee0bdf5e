// SPDX-License-Identifier: MIT
// The verdict line that check prints and run ends with.
#ifndef PELLMAR_TRACE_VERDICT_TEXT_H
#define PELLMAR_TRACE_VERDICT_TEXT_H

#include "trace/trace_check.h"

#include <optional>
#include <string>

namespace pellmar::trace {

// "ok: ..." with what was verified, "ok, cut short after ..." for the
// beginning of a run, or the first violation; with a line feed.
std::string verdict_line(const Verdict &verdict, const std::optional<RunConfig> &config);

}  // namespace pellmar::trace

#endif
