// SPDX-License-Identifier: MIT
#include "tool/repeated_runs.h"

#include "tool/diagnostics.h"
#include "tool/sweep_runner.h"
#include "trace/verdict_text.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>

namespace pellmar::tool {

namespace {

using Clock = std::chrono::steady_clock;

// What the runs came to.
struct Tally {
    // Counts invalid traces and failures of the program alike.
    int32_t failed = 0;
    double fastest_s = 0;
    double slowest_s = 0;

    // `first` seeds both extremes: without it the fastest would stay at its initial 0. Times of
    // 2.0, 1.5 and 3.0 end as 1.5 and 3.0.
    void add_time(double seconds, bool first)
    {
        fastest_s = first ? seconds : std::min(fastest_s, seconds);
        slowest_s = first ? seconds : std::max(slowest_s, seconds);
    }
};

// Why run `outcome` failed, in the words run would use; "" when it passed.
std::string failure_of(const RunOutcome &outcome, const Invocation &invocation)
{
    if (outcome.end == RunOutcome::End::invalid) {
        return trace::verdict_line(outcome.verdict, invocation.config);
    }
    if (outcome.end == RunOutcome::End::child_failed) {
        // The newline is added because the text goes out through fputs, which adds none.
        return outcome.error->message + "\n";
    }
    // Interrupted and failed outcomes never get here, since repeated_runs returns on them first.
    return {};
}

std::string seconds(double value)
{
    std::array<char, 32> text{};
    std::snprintf(text.data(), text.size(), "%.2f", value);
    return text.data();
}

// With 4 failures in 15 runs it reports 4 failed and 11 passed; the times cover both kinds.
std::string summary(const Tally &tally, int32_t runs)
{
    const std::string times =
        "each run took " + seconds(tally.fastest_s) + " to " + seconds(tally.slowest_s) + " s";
    if (tally.failed == 0) {
        return "ok: all " + std::to_string(runs) + " runs passed the check; " + times + "\n";
    }
    return "failed: " + std::to_string(tally.failed) + " of " + std::to_string(runs) +
           " runs failed the check, " + std::to_string(runs - tally.failed) + " passed; " + times + "\n";
}

}  // namespace

// Runs go one after another, sharing one signal watch and one display. A failed check is tallied
// and the series goes on; an interruption or trouble ends it at once, without a summary.
int repeated_runs(const Invocation &invocation, const std::string &program)
{
    const StopSignals signals;
    ProgressDisplay display;
    Tally tally;
    for (int32_t run = 1; run <= invocation.runs; ++run) {
        const Clock::time_point start = Clock::now();
        const RunOutcome outcome = run_once(invocation.config.value(), {}, signals, display, program);
        if (outcome.end == RunOutcome::End::interrupted) {
            complain("run interrupted in run " + std::to_string(run) + " of " +
                     std::to_string(invocation.runs) + ", after " + std::to_string(tally.failed) + " failed");
            // The shell's convention: SIGINT, signal 2, gives 130.
            return 128 + outcome.signal_number;
        }
        if (outcome.end == RunOutcome::End::failed) {
            return complain(*outcome.error);
        }
        // The time includes whatever run_once does besides running the program. Run 1 is sure to
        // seed the tally, as an outcome that skips this line also leaves the function.
        tally.add_time(std::chrono::duration<double>(Clock::now() - start).count(), run == 1);
        if (const std::string failure = failure_of(outcome, invocation); !failure.empty()) {
            // The first failure's words, as run says them, on one line that
            // grep finds whole; the others are counted.
            if (++tally.failed == 1) {
                const std::string line =
                    "run " + std::to_string(run) + " of " + std::to_string(invocation.runs) + ": " + failure;
                std::fputs(line.c_str(), stdout);
                // Flushed so that the line is out while the remaining runs go on, even when
                // standard output is a block-buffered pipe.
                std::fflush(stdout);
            }
        }
    }
    std::fputs(summary(tally, invocation.runs).c_str(), stdout);
    return tally.failed == 0 ? 0 : status_invalid_trace;
}

}  // namespace pellmar::tool
