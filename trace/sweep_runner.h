// SPDX-License-Identifier: MIT
// One run of a sweep: test-pellmar started with its numbers, its trace
// checked and summed up as it streams (and kept, when asked), progress shown
// on a terminal; or a trace that a batch system wrote, read back the same
// way.
#ifndef PELLMAR_TRACE_SWEEP_RUNNER_H
#define PELLMAR_TRACE_SWEEP_RUNNER_H

#include "trace/progress_line.h"
#include "trace/trace_check.h"
#include "trace/trace_stats.h"

#include <chrono>
#include <csignal>
#include <string>

namespace pellmar_trace {

// While it lives, SIGINT, SIGTERM and SIGHUP are caught and blocked, except
// inside the wait for a child's output, so that one arriving between two
// waits is never missed.
class SweepSignals {
public:
    SweepSignals();
    SweepSignals(const SweepSignals &) = delete;
    SweepSignals &operator=(const SweepSignals &) = delete;
    ~SweepSignals();

    const sigset_t *waiting_mask() const { return &waiting_mask_; }
    // The stop signal caught, or one pending; 0 when none.
    int stop_signal() const;

private:
    sigset_t previous_mask_{};
    sigset_t waiting_mask_{};
    struct sigaction previous_[3]{};
};

// The progress line on standard error, when that is a terminal:
// "run 4 of 15, producers 8: consumed 1234/20000 items ...".
class SweepDisplay {
public:
    SweepDisplay();
    void set_run(const std::string &label) { label_ = label; }
    void update(const Progress &progress);
    void clear();

private:
    bool enabled_;
    bool drawn_ = false;
    std::chrono::steady_clock::time_point last_drawn_{};
    std::string label_;
};

struct RunOutcome {
    enum class End { done, invalid, failed, interrupted, trouble };
    End end = End::done;
    Verdict verdict;      // of the trace, for done and invalid
    StatsReport report;   // for done
    std::string message;  // what went wrong, for failed and trouble
    int signal_number = 0;  // for interrupted
};

// Runs test-pellmar with `config`, keeping its trace in `trace_path` when
// that is not empty.
RunOutcome run_once(const RunConfig &config, const std::string &trace_path, const SweepSignals &signals,
                    SweepDisplay &display);

// Reads and checks the trace of `config` that `trace_path` holds.
RunOutcome read_once(const RunConfig &config, const std::string &trace_path);

}  // namespace pellmar_trace

#endif
