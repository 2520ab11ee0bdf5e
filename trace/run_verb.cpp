// SPDX-License-Identifier: MIT
// pellmar-trace run: runs test-pellmar, keeps and checks its trace as it
// comes, shows progress on a terminal, and at the end prints the summary and
// the verdict and writes the picture and the export.
#include "trace/child_process.h"
#include "trace/fit_width.h"
#include "trace/output_file.h"
#include "trace/progress_line.h"
#include "trace/spool_file.h"
#include "trace/tool_common.h"
#include "trace/trace_export.h"
#include "trace/trace_plot.h"
#include "trace/trace_stats.h"
#include "trace/verbs.h"
#include "trace/whole_line_output.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pellmar_trace {

namespace {

using Clock = std::chrono::steady_clock;

// The signal that asked the run to stop, 0 while none has.
volatile std::sig_atomic_t stop_signal = 0;  // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)

extern "C" void note_stop_signal(int signal_number)
{
    stop_signal = signal_number;
}

constexpr std::array<int, 3> stop_signals{SIGINT, SIGTERM, SIGHUP};

// While it lives, the stop signals are caught and blocked, except inside
// the wait for the child's output (ppoll with `waiting_mask`), so that one
// arriving between two waits is never missed.
class StopSignals {
public:
    StopSignals()
    {
        sigset_t blocked;
        sigemptyset(&blocked);
        for (std::size_t i = 0; i < stop_signals.size(); ++i) {
            struct sigaction action {};
            action.sa_handler = note_stop_signal;
            sigemptyset(&action.sa_mask);
            sigaction(stop_signals[i], &action, &previous_[i]);
            sigaddset(&blocked, stop_signals[i]);
        }
        // NOLINTNEXTLINE(concurrency-mt-unsafe): pellmar-trace has one thread
        sigprocmask(SIG_BLOCK, &blocked, &previous_mask_);
        waiting_mask_ = previous_mask_;
        for (const int signal_number : stop_signals) {
            sigdelset(&waiting_mask_, signal_number);
        }
    }
    StopSignals(const StopSignals &) = delete;
    StopSignals &operator=(const StopSignals &) = delete;
    ~StopSignals()
    {
        // NOLINTNEXTLINE(concurrency-mt-unsafe): pellmar-trace has one thread
        sigprocmask(SIG_SETMASK, &previous_mask_, nullptr);
        for (std::size_t i = 0; i < stop_signals.size(); ++i) {
            sigaction(stop_signals[i], &previous_[i], nullptr);
        }
    }

    const sigset_t *waiting_mask() const { return &waiting_mask_; }

    // A stop signal still pending, taken so that it is answered only here;
    // 0 when none is. A Ctrl-C reaches test-pellmar and this process
    // together, and on another processor the child's end can be seen before
    // the signal is delivered here.
    static int take_pending()
    {
        sigset_t stopping;
        sigemptyset(&stopping);
        for (const int signal_number : stop_signals) {
            sigaddset(&stopping, signal_number);
        }
        const timespec no_wait{0, 0};
        const int taken = sigtimedwait(&stopping, nullptr, &no_wait);
        return taken > 0 ? taken : 0;
    }

private:
    sigset_t previous_mask_{};
    sigset_t waiting_mask_{};
    std::array<struct sigaction, stop_signals.size()> previous_{};
};

// The progress line on standard error, when that is a terminal.
class ProgressDisplay {
public:
    ProgressDisplay() : enabled_(isatty(STDERR_FILENO) == 1) {}

    // Redraws the line, at most ten times a second.
    void update(const Progress &progress)
    {
        const auto now = Clock::now();
        if (!enabled_ || (drawn_ && now - last_drawn_ < std::chrono::milliseconds(100))) {
            return;
        }
        // Built up by appending: gcc 12 at -O3 mistakes "x" + std::string for an overlapping copy.
        std::string line(1, '\r');
        line += format_progress(progress, terminal_width());
        line += "\x1b[K";
        put(line);
        drawn_ = true;
        last_drawn_ = now;
    }

    void clear()
    {
        if (drawn_) {
            put("\r\x1b[K");
            drawn_ = false;
        }
    }

private:
    // One column short of the terminal's, so that the line never wraps.
    static std::size_t terminal_width()
    {
        winsize size{};
        if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col < 2) {
            return 0;
        }
        return static_cast<std::size_t>(size.ws_col) - 1;
    }

    static void put(const std::string &text)
    {
        // A lost progress line is no error worth stopping the run for.
        [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, text.data(), text.size());
    }

    bool enabled_;
    bool drawn_ = false;
    Clock::time_point last_drawn_{};
};

// Everything that consumes the trace while it streams.
class TraceSinks {
public:
    TraceSinks(const Invocation &invocation, std::FILE *export_stream)
        : checker_(invocation.config), stats_(invocation.config)
    {
        if (export_stream != nullptr) {
            exporter_ = std::make_unique<TraceExporter>(export_stream, invocation.config);
        }
        if (invocation.config) {
            progress_.items = static_cast<uint64_t>(invocation.config->num_items);
            progress_.capacity = invocation.config->buffer_size;
        }
    }

    // Takes one line; once the trace is found invalid, later lines are only
    // counted by the checker's verdict, not looked at.
    bool take(const Line &line)
    {
        feed_line(checker_, line, *this);
        return true;  // keep reading: the trace file still gets the rest
    }

    // As a sink of the checked trace (feed_line).
    void add(const TraceEvent &event)
    {
        stats_.add(event);
        if (exporter_) {
            exporter_->add(event);
        }
        survey_.add(event);
        progress_.consumed += event.kind == EventKind::consumed ? 1 : 0;
        if (is_buffer_kind(event.kind)) {
            progress_.count = event.count;
        }
    }
    void add(const Stretch &stretch)
    {
        stats_.add(stretch);
        if (exporter_) {
            exporter_->add(stretch);
        }
    }

    Progress &progress() { return progress_; }
    Verdict finish() { return finish_lines(checker_, *this); }
    StatsReport stats() const { return stats_.finish(); }
    void finish_export()
    {
        if (exporter_) {
            exporter_->finish();
        }
    }
    const PlotSurvey &survey() const { return survey_; }

private:
    TraceChecker checker_;
    StatsCollector stats_;
    std::unique_ptr<TraceExporter> exporter_;
    PlotSurvey survey_;  // the picture's first pass
    Progress progress_;
};

// The signal that ended the run: one that reached this process, else one of
// the stop signals that killed test-pellmar (sent to it alone); 0 for none.
int interrupting_signal(int wait_status)
{
    if (stop_signal != 0) {
        return stop_signal;
    }
    if (wait_status != -1 && WIFSIGNALED(wait_status) &&
        std::ranges::find(stop_signals, WTERMSIG(wait_status)) != stop_signals.end()) {
        return WTERMSIG(wait_status);
    }
    return 0;
}

// A path as the shell would need it typed, for a command to copy.
std::string shell_word(const std::string &text)
{
    if (!text.empty() && text.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                                "0123456789_-+=.,:/@%") == std::string::npos) {
        return text;
    }
    std::string quoted = "'";
    for (const char c : text) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

std::string whole_lines_text(uint64_t lines)
{
    return std::to_string(lines) + (lines == 1 ? " whole line" : " whole lines");
}

class RunSession {
public:
    explicit RunSession(const Invocation &invocation) : invocation_(invocation) {}
    RunSession(const RunSession &) = delete;
    RunSession &operator=(const RunSession &) = delete;
    ~RunSession()
    {
        if (trace_fd_ > STDERR_FILENO) {
            close(trace_fd_);
        }
    }

    int run();

private:
    bool open_outputs();
    void pump(const ChildProcess &child, TraceSinks &sinks, const StopSignals &signals);
    bool take_chunk(std::string_view chunk, LineSplitter &splitter, TraceSinks &sinks);
    void ask_child_to_stop(pid_t pid);
    int report_end(int wait_status, TraceSinks &sinks);
    int report_interrupted(int signal_number) const;
    int report_valid(const Verdict &verdict, TraceSinks &sinks);
    int draw(const PlotSurvey &survey, uint64_t lines);
    std::FILE *text_stream() const;

    const Invocation &invocation_;
    int trace_fd_ = -1;
    std::optional<WholeLineOutput> trace_out_;
    std::optional<OutputFile> plot_;
    // The picture's second pass reads the trace again, from here.
    SpoolFile plot_spool_;
    std::optional<OutputFile> export_;
    int read_error_ = 0;
    int spool_error_ = 0;
    ProgressDisplay display_;
    Clock::time_point started_{};
    std::optional<Clock::time_point> kill_deadline_;
};

int RunSession::run()
{
    if (!open_outputs()) {
        return status_trouble;
    }
    TraceSinks sinks(invocation_, export_ ? export_->stream() : nullptr);
    const StopSignals signals;
    const std::string program = find_test_pellmar();
    const ChildProcess child = start_child(program, invocation_.run_arguments);
    if (child.pid < 0) {
        return complain("cannot run " + program, errno);
    }
    started_ = Clock::now();
    pump(child, sinks, signals);
    close(child.stdout_fd);
    const int wait_status = wait_for_child(child.pid);
    if (stop_signal == 0) {
        stop_signal = StopSignals::take_pending();
    }
    display_.clear();
    return report_end(wait_status, sinks);
}

// Both outputs are opened before the run starts, so that a bad path fails
// at once rather than after a long run.
bool RunSession::open_outputs()
{
    if (invocation_.output_path == "-") {
        trace_fd_ = STDOUT_FILENO;
    } else if (!invocation_.output_path.empty()) {
        trace_fd_ = open(invocation_.output_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (trace_fd_ < 0) {
            complain("cannot write " + invocation_.output_path, errno);
            return false;
        }
    }
    for (auto [path, output] :
         {std::pair{&invocation_.plot_path, &plot_}, {&invocation_.export_path, &export_}}) {
        if (!path->empty()) {
            output->emplace(*path);
            if (!(*output)->open()) {
                complain((*output)->error());
                return false;
            }
        }
    }
    trace_out_.emplace(trace_fd_);
    if (plot_) {
        plot_spool_ = open_spool_file();
        if (!plot_spool_) {
            complain("cannot make a spool file for the picture", errno);
            return false;
        }
    }
    return true;
}

void RunSession::pump(const ChildProcess &child, TraceSinks &sinks, const StopSignals &signals)
{
    LineSplitter splitter(max_trace_line_length);
    std::array<char, 1 << 16> chunk{};
    pollfd readable{child.stdout_fd, POLLIN, 0};
    for (;;) {
        ask_child_to_stop(child.pid);
        const timespec tick{0, 100'000'000};
        const int ready = ppoll(&readable, 1, &tick, signals.waiting_mask());
        if (ready > 0) {
            const ssize_t got = read(child.stdout_fd, chunk.data(), chunk.size());
            if (got == 0) {
                break;
            }
            if (got < 0 && errno != EINTR && errno != EAGAIN) {
                read_error_ = errno;
                break;
            }
            if (got > 0) {
                take_chunk(std::string_view(chunk.data(), static_cast<std::size_t>(got)), splitter, sinks);
            }
        }
        sinks.progress().elapsed_s = std::chrono::duration<double>(Clock::now() - started_).count();
        display_.update(sinks.progress());
    }
    splitter.finish([&](const Line &line) { return sinks.take(line); });
}

bool RunSession::take_chunk(std::string_view chunk, LineSplitter &splitter, TraceSinks &sinks)
{
    trace_out_->write(chunk);
    if (plot_spool_ && spool_error_ == 0 &&
        std::fwrite(chunk.data(), 1, chunk.size(), plot_spool_.get()) != chunk.size()) {
        spool_error_ = errno != 0 ? errno : EIO;
    }
    return splitter.push(chunk, [&](const Line &line) { return sinks.take(line); });
}

// On a stop signal the child is asked to end as well (a Ctrl-C at the
// terminal has already reached it; a signal sent to this process alone has
// not), and so it is when the kept trace cannot be written, which fails the
// run anyway; one that has not ended two seconds later is killed.
void RunSession::ask_child_to_stop(pid_t pid)
{
    if (stop_signal == 0 && trace_out_->error() == 0) {
        return;
    }
    if (!kill_deadline_) {
        kill(pid, stop_signal == SIGINT ? SIGINT : SIGTERM);
        kill_deadline_ = Clock::now() + std::chrono::seconds(2);
    } else if (Clock::now() > *kill_deadline_) {
        kill(pid, SIGKILL);
    }
}

int RunSession::draw(const PlotSurvey &survey, uint64_t lines)
{
    if (spool_error_ != 0 || std::fflush(plot_spool_.get()) != 0) {
        return complain("cannot write the spool file for the picture",
                        spool_error_ != 0 ? spool_error_ : errno);
    }
    std::string svg;
    if (const int status = draw_again(fileno(plot_spool_.get()), "the spool file for the picture", survey,
                                      lines, invocation_, svg);
        status != 0) {
        return status;
    }
    std::fwrite(svg.data(), 1, svg.size(), plot_->stream());
    return plot_->commit() ? 0 : complain(plot_->error());
}

// The verdict and summary go to standard output, unless one of the outputs
// does: then to standard error, so that the document stays whole.
std::FILE *RunSession::text_stream() const
{
    const bool output_on_stdout = invocation_.output_path == "-" || invocation_.plot_path == "-" ||
                                  invocation_.export_path == "-";
    return output_on_stdout ? stderr : stdout;
}

int RunSession::report_interrupted(int signal_number) const
{
    std::string message = "run interrupted";
    const std::string lines = whole_lines_text(trace_out_->lines());
    if (trace_fd_ > STDERR_FILENO) {
        message += "; the trace so far is in " + invocation_.output_path + " (" + lines + ")";
    } else if (trace_fd_ == STDOUT_FILENO) {
        message += "; the trace so far went to standard output (" + lines + ")";
    }
    complain(message);
    if (trace_fd_ > STDERR_FILENO && invocation_.config) {
        std::string command = "pellmar-trace check --partial";
        for (const std::string &number : invocation_.run_arguments) {
            command += " " + number;
        }
        complain("look at it with: " + command + " " + shell_word(invocation_.output_path));
    }
    return 128 + signal_number;
}

int RunSession::report_end(int wait_status, TraceSinks &sinks)
{
    const int interrupted = interrupting_signal(wait_status);
    if (interrupted == 0 && wait_status != -1 && WIFEXITED(wait_status)) {
        trace_out_->finish();
    }
    // A trace that could not be kept whole fails the run, even one that was
    // interrupted: "the trace so far is in ..." would not be true.
    if (trace_out_->error() != 0) {
        return complain("cannot write " + invocation_.output_path, trace_out_->error());
    }
    if (interrupted != 0) {
        return report_interrupted(interrupted);
    }
    if (wait_status == -1) {
        return complain("cannot wait for test-pellmar", errno);
    }
    if (WIFSIGNALED(wait_status)) {
        const int signal_number = WTERMSIG(wait_status);
        // NOLINTNEXTLINE(concurrency-mt-unsafe): pellmar-trace has one thread
        const std::string name = strsignal(signal_number);
        complain("test-pellmar was killed by signal " + std::to_string(signal_number) + " (" + name + ")");
        return status_invalid_trace;
    }
    if (WEXITSTATUS(wait_status) != 0) {
        // test-pellmar has said why, on the standard error it shares.
        return WEXITSTATUS(wait_status);
    }
    if (read_error_ != 0) {
        return complain("cannot read test-pellmar's output", read_error_);
    }
    const Verdict verdict = sinks.finish();
    if (!verdict.ok) {
        std::fputs(fit_to_width(verdict_line(verdict, invocation_.config), text_width).c_str(), text_stream());
        return status_invalid_trace;
    }
    return report_valid(verdict, sinks);
}

// The summary, then the verdict, so that on a terminal the verdict is what
// stays in view; then the picture and the export.
int RunSession::report_valid(const Verdict &verdict, TraceSinks &sinks)
{
    const std::string text = format_stats_text(sinks.stats()) + verdict_line(verdict, invocation_.config);
    std::FILE *stream = text_stream();
    std::fputs(fit_to_width(text, text_width).c_str(), stream);
    std::fflush(stream);
    if (plot_) {
        if (const int status = draw(sinks.survey(), verdict.line_number); status != 0) {
            return status;
        }
    }
    if (export_) {
        sinks.finish_export();
        if (!export_->commit()) {
            return complain(export_->error());
        }
    }
    return 0;
}

}  // namespace

int run_verb(const Invocation &invocation)
{
    RunSession session(invocation);
    return session.run();
}

}  // namespace pellmar_trace
