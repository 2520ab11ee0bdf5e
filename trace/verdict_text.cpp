// SPDX-License-Identifier: MIT
#include "trace/verdict_text.h"

#include "common/run_numbers.h"
#include "trace/text_format.h"

namespace pellmar::trace {

namespace {

// "by 2 producers and 1 consumer"
std::string workers_text(const Verdict &verdict)
{
    return "by " + counted(verdict.producers_seen, "producer", "producers") + " and " +
           counted(verdict.consumers_seen, "consumer", "consumers");
}

// "ok, cut short after 120 lines: 31 items produced, 28 consumed so far by
// 2 producers and 3 consumers; so far consistent with 5 2 3 200 100 150"
std::string cut_short_line(const Verdict &verdict, const std::optional<RunConfig> &config)
{
    const auto &lines = verdict.lines_of_kind;
    std::string text = "ok, cut short after " + counted(verdict.lines_read, "line", "lines") + ": " +
                       counted(lines[index_of(EventKind::produced)], "item", "items") + " produced, " +
                       std::to_string(lines[index_of(EventKind::consumed)]) + " consumed so far " +
                       workers_text(verdict);
    if (config) {
        text += "; so far consistent with " + common::run_numbers_text(*config);
    }
    return text + "\n";
}

}  // namespace

// The numbers can only be found consistent with the trace, never proven:
// a sleep may last longer than its bound, so no line shows a bound broken.
std::string verdict_line(const Verdict &verdict, const std::optional<RunConfig> &config)
{
    if (!verdict.ok) {
        return describe(verdict) + "\n";
    }
    if (verdict.cut_short) {
        return cut_short_line(verdict, config);
    }
    const auto &lines = verdict.lines_of_kind;
    std::string text = "ok: " + counted(verdict.lines_read, "line", "lines") + ", " +
                       counted(lines[0], "item", "items") + " produced, added, removed and consumed " +
                       workers_text(verdict);
    if (config) {
        text += "; consistent with " + common::run_numbers_text(*config);
    }
    return text + "\n";
}

}  // namespace pellmar::trace
