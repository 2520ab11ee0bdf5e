// SPDX-License-Identifier: MIT
#include "trace/sweep_runner.h"

#include "trace/child_process.h"
#include "trace/progress_line.h"
#include "trace/sweep_options.h"
#include "trace/trace_reader.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <optional>

namespace pellmar_trace {

namespace {

using Clock = std::chrono::steady_clock;

// Obtains the outcome of one run, either by starting test-pellmar and reading its output or by
// reading a trace already kept. Both ways pass each line through a TraceChecker into a RunSink,
// and finished turns the two into a verdict and a report. For a live run, Pump also copies the
// output to the trace file, redraws the progress and passes stop signals on to the child.
// SweepSignals must be alive meanwhile: it keeps those signals blocked except while Pump waits for
// output.
constexpr std::array<int, 3> stop_signals{SIGINT, SIGTERM, SIGHUP};

// Shared between the handler and SweepSignals, whose constructor resets it; a second SweepSignals
// made while one is in use would wipe out a stop already noted.
volatile std::sig_atomic_t caught_signal = 0;  // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)

// Only stores the number, as little else is allowed in a signal handler; the work is done later in
// ask_to_stop.
extern "C" void note_sweep_stop(int signal_number)
{
    caught_signal = signal_number;
}

bool is_stop_signal(int signal_number)
{
    // Must name the same signals as stop_signals.
    return signal_number == SIGINT || signal_number == SIGTERM || signal_number == SIGHUP;
}

// What a run's trace feeds: its summary and its progress.
struct RunSink {
    explicit RunSink(const RunConfig &config) : stats(config)
    {
        progress.items = static_cast<uint64_t>(config.num_items);
        progress.capacity = config.buffer_size;
    }
    void add(const TraceEvent &event)
    {
        stats.add(event);
        progress.consumed += event.kind == EventKind::consumed ? 1 : 0;
        // Other kinds of event leave the last buffer count standing.
        if (is_buffer_kind(event.kind)) {
            progress.count = event.count;
        }
    }
    void add(const Stretch &stretch) { stats.add(stretch); }

    StatsCollector stats;
    Progress progress;
};

bool write_all(int fd, std::string_view data)
{
    // write may take only part of the data, so the rest is tried again until nothing is left. A
    // result of zero counts as failure, since repeating it could loop forever.
    while (!data.empty()) {
        const ssize_t written = write(fd, data.data(), data.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

// A descriptor closed at the end of its scope.
class OwnedFd {
public:
    // A negative descriptor is accepted and never closed, which lets run_once hold "no trace file"
    // in the same type. Copying is deleted because two owners would close the same number twice.
    explicit OwnedFd(int fd) : fd_(fd) {}
    OwnedFd(const OwnedFd &) = delete;
    OwnedFd &operator=(const OwnedFd &) = delete;
    ~OwnedFd()
    {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    int get() const { return fd_; }

private:
    int fd_;
};

RunOutcome finished(TraceChecker &checker, RunSink &sink)
{
    RunOutcome outcome;
    outcome.verdict = finish_lines(checker, sink);
    // An invalid trace gets its verdict but no report; the statistics are finished only for a
    // valid one.
    if (!outcome.verdict.ok) {
        outcome.end = RunOutcome::End::invalid;
        return outcome;
    }
    outcome.report = sink.stats.finish();
    return outcome;
}

RunOutcome trouble(const std::string &what, int error)
{
    RunOutcome outcome;
    outcome.end = RunOutcome::End::trouble;
    // NOLINTNEXTLINE(concurrency-mt-unsafe): pellmar-trace has one thread
    outcome.message = what + ": " + std::strerror(error);
    return outcome;
}

RunOutcome failed(std::string message)
{
    RunOutcome outcome;
    outcome.end = RunOutcome::End::failed;
    outcome.message = std::move(message);
    return outcome;
}

RunOutcome interrupted(int signal_number)
{
    RunOutcome outcome;
    outcome.end = RunOutcome::End::interrupted;
    outcome.signal_number = signal_number;
    return outcome;
}

// Reads the child's output to its end, feeding the checker and the trace
// file; on a stop signal asks the child to end, and kills it two seconds
// later. Returns the first error of reading or keeping the trace, or 0.
class Pump {
public:
    Pump(const SweepSignals &signals, SweepDisplay &display) : signals_(signals), display_(display) {}

    int run(pid_t pid, int from, int trace_fd, TraceChecker &checker, RunSink &sink)
    {
        LineSplitter splitter(max_trace_line_length);
        const auto feed = [&](const Line &line) {
            feed_line(checker, line, sink);
            return true;
        };
        std::array<char, 1 << 16> chunk{};
        pollfd readable{from, POLLIN, 0};
        const auto started = Clock::now();
        int error = 0;
        for (;;) {
            // Checked on each pass, also after the child was asked to stop, since a later pass
            // must notice the deadline.
            ask_to_stop(pid);
            const timespec tick{0, 100'000'000};
            // ppoll unblocks the stop signals only while it waits. One that arrives after the
            // check above stays pending and ends the wait at once, instead of being missed. The
            // 100 ms limit keeps the deadline and the progress going when the child is silent.
            if (ppoll(&readable, 1, &tick, signals_.waiting_mask()) > 0) {
                const ssize_t got = read(from, chunk.data(), chunk.size());
                if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) {
                    error = got < 0 ? errno : error;
                    break;
                }
                if (got > 0) {
                    const std::string_view piece(chunk.data(), static_cast<std::size_t>(got));
                    // After a failed write the file is left alone, but reading goes on, so the
                    // child does not block on a full pipe.
                    if (trace_fd >= 0 && error == 0 && !write_all(trace_fd, piece)) {
                        // Zero means no error to the caller, so EIO stands in when errno says
                        // nothing.
                        error = errno != 0 ? errno : EIO;
                    }
                    splitter.push(piece, feed);
                }
            }
            sink.progress.elapsed_s = std::chrono::duration<double>(Clock::now() - started).count();
            display_.update(sink.progress);
        }
        splitter.finish(feed);
        return error;
    }

private:
    void ask_to_stop(pid_t pid)
    {
        const int signal_number = signals_.stop_signal();
        if (signal_number == 0) {
            return;
        }
        // The first pass after a stop sends the request and sets the deadline: a signal seen at
        // 5.0 s allows the child until 7.0 s, and passes after that send SIGKILL. SIGHUP is passed
        // on as SIGTERM. The pid is still the child's, as run_once waits for it only after run
        // returns.
        if (!kill_deadline_) {
            kill(pid, signal_number == SIGINT ? SIGINT : SIGTERM);
            kill_deadline_ = Clock::now() + std::chrono::seconds(2);
        } else if (Clock::now() > *kill_deadline_) {
            kill(pid, SIGKILL);
        }
    }

    const SweepSignals &signals_;
    SweepDisplay &display_;
    std::optional<Clock::time_point> kill_deadline_;
};

}  // namespace

SweepSignals::SweepSignals()
{
    caught_signal = 0;
    sigset_t blocked;
    sigemptyset(&blocked);
    for (std::size_t i = 0; i < stop_signals.size(); ++i) {
        struct sigaction action {};
        action.sa_handler = note_sweep_stop;
        sigemptyset(&action.sa_mask);
        sigaction(stop_signals[i], &action, &previous_[i]);
        sigaddset(&blocked, stop_signals[i]);
    }
    // NOLINTNEXTLINE(concurrency-mt-unsafe): pellmar-trace has one thread
    sigprocmask(SIG_BLOCK, &blocked, &previous_mask_);
    // Starts from the mask the program had, so other signals it blocked stay blocked during the
    // wait.
    waiting_mask_ = previous_mask_;
    for (const int signal_number : stop_signals) {
        sigdelset(&waiting_mask_, signal_number);
    }
}

// The mask is restored before the handlers, so a stop signal still pending goes to note_sweep_stop
// and not to the earlier action, which might end the program.
SweepSignals::~SweepSignals()
{
    // NOLINTNEXTLINE(concurrency-mt-unsafe): pellmar-trace has one thread
    sigprocmask(SIG_SETMASK, &previous_mask_, nullptr);
    for (std::size_t i = 0; i < stop_signals.size(); ++i) {
        sigaction(stop_signals[i], &previous_[i], nullptr);
    }
}

// A Ctrl-C reaches the child too: its death can be seen before our own
// signal, still blocked, is handled; that one is pending.
int SweepSignals::stop_signal() const
{
    if (caught_signal != 0) {
        return caught_signal;
    }
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    // Only looks: the signal stays pending. If several are, the order of stop_signals decides,
    // SIGINT first.
    for (const int signal_number : stop_signals) {
        if (sigismember(&pending, signal_number) == 1) {
            return signal_number;
        }
    }
    return 0;
}

SweepDisplay::SweepDisplay() : enabled_(isatty(STDERR_FILENO) == 1) {}

void SweepDisplay::update(const Progress &progress)
{
    const auto now = Clock::now();
    // At most ten redraws a second. The first one, and the first after clear, comes at once
    // because drawn_ is false.
    if (!enabled_ || (drawn_ && now - last_drawn_ < std::chrono::milliseconds(100))) {
        return;
    }
    winsize size{};
    // One column is left free so that the line does not wrap, as '\r' returns only to the start of
    // the current row. Without a usable size, 79 is assumed.
    const std::size_t width =
        ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 1 ? size.ws_col - 1U : 79;
    std::string line(1, '\r');
    line += label_;
    line += ": ";
    const std::size_t used = label_.size() + 2;
    line += format_progress(progress, width > used ? width - used : 1);
    // Erases what a longer line before may have left to the right.
    line += "\x1b[K";
    [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, line.data(), line.size());
    drawn_ = true;
    last_drawn_ = now;
}

void SweepDisplay::clear()
{
    if (drawn_) {
        [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, "\r\x1b[K", 4);
        drawn_ = false;
    }
}

RunOutcome run_once(const RunConfig &config, const std::string &trace_path, const SweepSignals &signals,
                    SweepDisplay &display)
{
    // Opened before the child starts, so an unwritable path costs no run. O_CLOEXEC keeps the
    // descriptor from programs executed later.
    const OwnedFd trace(trace_path.empty()
                            ? -1
                            : open(trace_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!trace_path.empty() && trace.get() < 0) {
        return trouble("cannot write " + trace_path, errno);
    }
    const std::string program = find_test_pellmar();
    const ChildProcess child = start_child(program, pellmar::run_number_words(config));
    if (child.pid < 0) {
        return trouble("cannot run " + program, errno);
    }
    TraceChecker checker(config);
    RunSink sink(config);
    Pump pump(signals, display);
    const int error = pump.run(child.pid, child.stdout_fd, trace.get(), checker, sink);
    // Closed before the wait: if reading ended early on an error, a child still writing would
    // otherwise fill the pipe and block, and the wait would never end.
    close(child.stdout_fd);
    const int status = wait_for_child(child.pid);
    display.clear();
    // Comes before the status checks, because a child ended by our own request would look like a
    // failed run.
    if (const int signal_number = signals.stop_signal(); signal_number != 0) {
        return interrupted(signal_number);
    }
    if (status == -1) {
        return trouble("cannot wait for test-pellmar", errno);
    }
    if (WIFSIGNALED(status)) {
        // The child may have been sent a stop signal that this process did not get; that too
        // counts as an interruption.
        if (is_stop_signal(WTERMSIG(status))) {
            return interrupted(WTERMSIG(status));
        }
        return failed("test-pellmar was killed by signal " + std::to_string(WTERMSIG(status)));
    }
    if (WEXITSTATUS(status) != 0) {
        return failed("test-pellmar ended with exit status " + std::to_string(WEXITSTATUS(status)));
    }
    // Reported only after a clean exit, so a failure of the child itself takes precedence over
    // trouble with its output.
    if (error != 0) {
        return trouble(trace_path.empty() ? "cannot read test-pellmar's output" : "cannot write " + trace_path,
                       error);
    }
    return finished(checker, sink);
}

RunOutcome read_once(const RunConfig &config, const std::string &trace_path)
{
    const OwnedFd input(open(trace_path.c_str(), O_RDONLY | O_CLOEXEC));
    if (input.get() < 0) {
        return trouble("cannot open " + trace_path, errno);
    }
    TraceChecker checker(config);
    RunSink sink(config);
    const int error = read_lines(
        input.get(), max_trace_line_length,
        [&](const Line &line) {
            feed_line(checker, line, sink);
            return true;
        },
        [](std::string_view) { return 0; });
    // A read error ends here, so that a trace read only in part is not judged as if it were whole.
    if (error != 0) {
        return trouble("cannot read " + trace_path, error);
    }
    return finished(checker, sink);
}

}  // namespace pellmar_trace
