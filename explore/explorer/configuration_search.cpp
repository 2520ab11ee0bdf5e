// SPDX-License-Identifier: MIT
#include "explore/explorer/configuration_search.h"

#include "common/processors.h"
#include "explore/common/explore_options.h"
#include "explore/common/monotonic_clock.h"
#include "explore/common/record_lines.h"
#include "explore/explorer/source_places.h"
#include "explore/engine/process_tree.h"
#include "explore/engine/schedule_calls.h"

#include <sys/mman.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace pellmar::explore {

namespace {

using engine::Bounds;
using engine::Configuration;
using engine::ScheduleRun;
using engine::SearchResult;

bool took_spurious_wake_up(const ScheduleRun &run)
{
    return std::any_of(run.steps.begin(), run.steps.end(), [](const engine::StepRecord &step) {
        return ((step.spurious_mask >> step.chosen) & 1U) != 0;
    });
}

// The search's shortest failure, or one of the same kind without a wake-up
// without a signal where one exists: what POSIX allows is no schedule to
// show first.
SearchResult search_configuration(const Configuration &configuration, const Bounds &bounds,
                                  const engine::MonitorGlobals &globals, const engine::SearchOptions &search)
{
    SearchResult result = engine::search_schedules(configuration, bounds,
                                                   engine::SearchGoal::shortest_failure, globals, search);
    if (result.failure && took_spurious_wake_up(*result.failure) && bounds.max_spurious != 0) {
        Bounds without = bounds;
        without.max_spurious = 0;
        const SearchResult plain = engine::search_schedules(
            configuration, without, engine::SearchGoal::shortest_failure, globals, search);
        if (plain.failure && plain.failure->kind == result.failure->kind) {
            result.failure = plain.failure;
        }
    }
    return result;
}

// A run's finding, "HEADING KIND WORDS", and an "EVENT WORDS" for each of
// its steps.
std::string run_record(const char *heading, const char *event, const ScheduleRun &run)
{
    std::string rest(engine::word_of(run.kind));
    std::string record = record_line(heading, rest.append(" ").append(run.words));
    for (const engine::Event &step : run.events) {
        record += record_line(event, engine::encode_event(step));
    }
    if (run.earlier_access) {
        record += record_line("earlier", std::to_string(*run.earlier_access));
    }
    if (run.loop) {
        record += record_line("loop", std::to_string(run.loop->first) + " " + std::to_string(run.loop->end));
    }
    return record;
}

// The search of one configuration, in a process of its own: its report,
// "schedules N", "states N", "seconds S", then with a failure "failed KIND
// WORDS" and an "event WORDS" for each of its steps, and for each
// departure "departure KIND WORDS" and its "devent WORDS", and "end".
[[noreturn]] void search_in_child(const Configuration &configuration, const Bounds &bounds,
                                  const engine::MonitorGlobals &globals, const engine::SearchOptions &search,
                                  std::FILE *report)
{
    prctl(PR_SET_PDEATHSIG, SIGKILL);  // a run that is stopped takes its searches with it
    const SearchResult result = search_configuration(configuration, bounds, globals, search);
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.3f", result.seconds);
    std::string record = record_line("schedules", std::to_string(result.schedules)) +
                         record_line("states", std::to_string(result.states)) +
                         record_line("seconds", seconds);
    if (result.failure) {
        record += run_record("failed", "event", *result.failure);
    }
    for (const auto &[kind, run] : result.departures) {
        record += run_record("departure", "devent", run);
    }
    record += record_line("end");
    std::fputs(record.c_str(), report);
    std::fflush(report);
    _exit(0);
}

// "KIND WORDS" as a run's finding.
ScheduleRun run_of(const std::string &rest)
{
    ScheduleRun run;
    run.outcome = engine::Outcome::failed;
    const std::size_t space = rest.find(' ');
    run.kind = engine::kind_of_word(rest.substr(0, space)).value_or(engine::FindingKind::explorer_error);
    run.words = space == std::string::npos ? std::string() : rest.substr(space + 1);
    return run;
}

// An event of the report's, or an explorer's error when it cannot be read.
void add_event(ScheduleRun &run, const std::string &encoded)
{
    if (std::optional<engine::Event> event = engine::decode_event(encoded)) {
        run.events.push_back(std::move(*event));
    } else {
        run.kind = engine::FindingKind::explorer_error;
        run.words = "a search's report holds an event that cannot be read";
    }
}

std::string file_text(std::FILE *file)
{
    std::string text;
    std::rewind(file);
    for (int c = std::fgetc(file); c != EOF; c = std::fgetc(file)) {
        text.push_back(static_cast<char>(c));
    }
    return text;
}

SearchReport broken_search(const std::string &why)
{
    SearchReport broken;
    broken.failure = ScheduleRun{};
    broken.failure->kind = engine::FindingKind::explorer_error;
    broken.failure->words = why;
    return broken;
}

SearchReport read_report(std::FILE *file, int status)
{
    SearchReport report;
    ScheduleRun *departure = nullptr;
    for (const RecordLine &line : record_lines(file_text(file))) {
        if (line.word == "schedules") {
            report.schedules = std::strtoull(line.rest.c_str(), nullptr, 10);
        } else if (line.word == "states") {
            report.states = std::strtoull(line.rest.c_str(), nullptr, 10);
        } else if (line.word == "seconds") {
            report.seconds = std::strtod(line.rest.c_str(), nullptr);
        } else if (line.word == "failed") {
            report.failure = run_of(line.rest);
        } else if (line.word == "event" && report.failure) {
            add_event(*report.failure, line.rest);
        } else if (line.word == "departure") {
            ScheduleRun run = run_of(line.rest);
            departure = &report.departures.emplace(run.kind, run).first->second;
        } else if (line.word == "devent" && departure != nullptr) {
            add_event(*departure, line.rest);
        } else if (line.word == "earlier" && report.failure) {
            report.failure->earlier_access = std::strtoull(line.rest.c_str(), nullptr, 10);
        } else if (line.word == "loop" && report.failure) {
            char *end = nullptr;
            ScheduleRun::Loop loop;
            loop.first = std::strtoull(line.rest.c_str(), &end, 10);
            loop.end = std::strtoull(end, nullptr, 10);
            report.failure->loop = loop;
        } else if (line.word == "end") {
            report.ended = true;
        }
    }
    if (report.failure) {
        place_events(*report.failure);
    }
    for (auto &[kind, run] : report.departures) {
        place_events(run);
    }
    if (!report.ended || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::string why = "the search's process ";
        why.append(WIFSIGNALED(status) ? "was killed by signal " + std::to_string(WTERMSIG(status))
                                       : "ended before its report");
        report.failure = broken_search(why).failure;
    }
    return report;
}

// A search's report, in a file of no directory: the sandbox lets the
// explorer's processes make no file outside pellmar-explore's own.
std::FILE *report_file()
{
    const int fd = memfd_create("search report", MFD_CLOEXEC);
    std::FILE *file = fd < 0 ? nullptr : fdopen(fd, "w+");
    if (file == nullptr && fd >= 0) {
        close(fd);
    }
    return file;
}

}  // namespace

namespace {

struct Running {
    pid_t pid = -1;
    int ended = -1;  // a pidfd, readable once the process has ended
    std::FILE *file = nullptr;
};

void forget(Running &running)
{
    close(running.ended);
    std::fclose(running.file);
    running = Running{};
}

// Waits until one of `running` ends, or the deadline: that one's index and
// wait status, or none at the deadline.
std::optional<std::size_t> wait_for_one(std::vector<Running> &running, int64_t deadline_ms, int &status)
{
    std::vector<pollfd> ends;
    std::vector<std::size_t> indexes;
    for (std::size_t index = 0; index < running.size(); ++index) {
        if (running[index].pid > 0) {
            ends.push_back({running[index].ended, POLLIN, 0});
            indexes.push_back(index);
        }
    }
    // A process without a pidfd (the sandbox's filter refuses pidfd_open) is
    // looked at every few milliseconds: poll waits on no descriptor for it.
    const bool unseen = std::any_of(ends.begin(), ends.end(), [](const pollfd &end) { return end.fd < 0; });
    constexpr int64_t look_again_ms = 5;
    for (;;) {
        const int64_t left = deadline_ms == 0 ? -1 : std::max<int64_t>(0, deadline_ms - monotonic_ms());
        const int64_t wait_ms = unseen ? (left < 0 ? look_again_ms : std::min(left, look_again_ms)) : left;
        const int ready = poll(ends.data(), ends.size(), static_cast<int>(std::min<int64_t>(wait_ms, 1 << 30)));
        if (ready == 0 && left == 0) {
            return std::nullopt;
        }
        for (std::size_t at = 0; at < ends.size(); ++at) {
            const std::size_t index = indexes[at];
            // A pidfd that could not be had (-1) is looked at on each turn.
            if ((ends[at].revents != 0 || running[index].ended < 0) &&
                waitpid(running[index].pid, &status, WNOHANG) == running[index].pid) {
                return index;
            }
        }
    }
}

}  // namespace

void search_configurations(const std::vector<Configuration> &configurations,
                           const std::vector<Bounds> &bounds, const engine::MonitorGlobals &globals,
                           const engine::SearchOptions &search, int64_t deadline_ms,
                           const std::function<bool(std::size_t, const SearchReport &)> &report)
{
    std::vector<Running> running(configurations.size());
    std::vector<std::optional<SearchReport>> reports(configurations.size());
    std::size_t next_to_start = 0;
    std::size_t next_to_report = 0;
    std::size_t busy = 0;
    auto most = static_cast<std::size_t>(pellmar::common::usable_processors());
    if (const char *share = std::getenv(searches_variable);
        share != nullptr) {  // NOLINT(concurrency-mt-unsafe)
        most = std::clamp<std::size_t>(std::strtoul(share, nullptr, 10), 1, most);
    }
    // Each search runs on one of these; with --parallel, it takes those
    // that no other search uses as they come free.
    engine::tree::share_processors(static_cast<int64_t>(most));
    bool stopped = false;
    bool out_of_time = false;
    while (next_to_report < configurations.size() && !stopped) {
        while (busy < most && next_to_start < configurations.size() && !out_of_time) {
            Running &started = running[next_to_start];
            started.file = report_file();
            std::fflush(nullptr);
            engine::tree::take_processor();
            started.pid = started.file == nullptr ? -1 : engine::own_fork();
            if (started.pid == 0) {
                search_in_child(configurations[next_to_start], bounds[next_to_start], globals, search,
                                started.file);
            }
            if (started.pid < 0) {
                engine::tree::give_processor_back();
                reports[next_to_start] = broken_search("the search's process could not be started");
            } else {
                started.ended = static_cast<int>(syscall(SYS_pidfd_open, started.pid, 0));
                ++busy;
            }
            ++next_to_start;
        }
        if (busy > 0 && !out_of_time) {
            int status = 0;
            if (const std::optional<std::size_t> ended = wait_for_one(running, deadline_ms, status)) {
                reports[*ended] = read_report(running[*ended].file, status);
                forget(running[*ended]);
                engine::tree::give_processor_back();
                --busy;
            } else {
                out_of_time = true;
            }
        }
        for (std::size_t index = next_to_report; out_of_time && index < configurations.size(); ++index) {
            if (!reports[index]) {
                reports[index] = SearchReport{};
                reports[index]->out_of_time = true;
            }
        }
        while (next_to_report < configurations.size() && reports[next_to_report] && !stopped) {
            stopped = !report(next_to_report, *reports[next_to_report]);
            ++next_to_report;
        }
    }
    for (Running &left : running) {
        if (left.pid > 0) {
            kill(left.pid, SIGKILL);
            waitpid(left.pid, nullptr, 0);
            forget(left);
        }
    }
}

}  // namespace pellmar::explore
