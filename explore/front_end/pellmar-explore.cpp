// SPDX-License-Identifier: MIT
// pellmar-explore: proves a user's monitor for every schedule of small
// configurations, or shows the shortest schedule that breaks it.
//
// It builds the monitor into an explorer program in a private directory
// (the user's files are only read), runs it with the options it was given,
// and removes the directory: at the end, after any signal that would end
// it (which ends it then, by that signal), and, should it be killed
// outright, through the directory's sweeper (system/private_directory.h).
// The explorer and everything it starts die with it.
//
// Exit status: what the explorer says (0 no failure, 1 a failure), or 2 for
// a bad command line, an output that cannot be written, a monitor that
// does not build, one that blocks in a call the explorer does not
// control, or one whose code makes a call the sandbox refuses; 3 not
// decided within --time-limit.
#include "explore/common/complaint.h"
#include "explore/common/explore_options.h"
#include "explore/common/json.h"
#include "explore/common/monotonic_clock.h"
#include "explore/common/record_lines.h"
#include "explore/common/refused_calls.h"
#include "explore/front_end/grade_table.h"
#include "explore/front_end/monitor_batch.h"
#include "explore/front_end/monitor_build.h"
#include "explore/front_end/monitor_record.h"
#include "explore/front_end/sandbox.h"
#include "explore/front_end/text_aside.h"
#include "system/child_process.h"
#include "system/ending_signals.h"
#include "system/file_descriptor.h"
#include "system/manual_page.h"
#include "system/monitor_sources.h"
#include "system/output_file.h"
#include "system/private_directory.h"
#include "system/same_file.h"
#include "system/standard_descriptors.h"
#include "system/tool_run.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace explore = pellmar::explore;

namespace {

constexpr int usage_status = 2;

int say(const std::string &words)
{
    explore::complain(words);
    return usage_status;
}

std::filesystem::path program_directory()
{
    return pellmar::system::own_directory();
}

// The installed layout first (relative paths set by the build), then the
// build tree's, where the library sits beside this program.
std::string first_existing(const std::vector<std::filesystem::path> &candidates)
{
    for (const std::filesystem::path &candidate : candidates) {
        std::error_code error;
        if (std::filesystem::exists(candidate, error)) {
            return candidate.lexically_normal().string();
        }
    }
    return {};
}

bool same_file(const std::string &left, const std::string &right)
{
    return pellmar::system::same_file(left, STDOUT_FILENO, right, STDOUT_FILENO);
}

// An output that is one of the inputs, or the other output, would be lost.
std::string clashing_output(const explore::ExploreOptions &options)
{
    const std::pair<const char *, const std::string *> outputs[] = {{"--trace", &options.trace_path},
                                                                    {"--plot", &options.plot_path},
                                                                    {"--replay", &options.replay_path},
                                                                    {"--json", &options.json_path},
                                                                    {"--junit", &options.junit_path}};
    for (std::size_t one = 0; one < std::size(outputs); ++one) {
        const std::string &output = *outputs[one].second;
        if (output.empty()) {
            continue;
        }
        for (const std::string &file : options.monitor_files) {
            if (same_file(output, file)) {
                return output +
                       " is a monitor file: the trace, the picture and the page go to files of their own";
            }
        }
        for (std::size_t other = one + 1; other < std::size(outputs); ++other) {
            if (!outputs[other].second->empty() && same_file(output, *outputs[other].second)) {
                return std::string(outputs[one].first) + " and " + outputs[other].first +
                       " name the same file, " + output;
            }
        }
    }
    int to_standard_output = 0;
    for (const auto &[name, path] : outputs) {
        to_standard_output += *path == "-" ? 1 : 0;
    }
    if (to_standard_output > 1) {
        return "two of --trace, --plot, --replay, --json and --junit write to standard output (-); give the "
               "others a file name";
    }
    return {};
}

// Before the search, so that an output that cannot be written is known
// before anything is built: its checks made and its temporary made and
// removed again, nothing of the file touched.
std::string unwritable_output(const explore::ExploreOptions &options)
{
    for (const std::string *output : {&options.trace_path, &options.plot_path, &options.replay_path,
                                      &options.json_path, &options.junit_path}) {
        if (output->empty()) {
            continue;
        }
        if (auto failed = pellmar::system::check_output(*output)) {
            return failed->message;
        }
    }
    return {};
}

// What the pipe of the verdict holds once the explorer has ended (its
// descriptor does not block: a stray writer cannot hold this process).
std::string read_verdict(int fd)
{
    std::string text;
    char chunk[256];
    for (ssize_t got = 0; (got = read(fd, chunk, sizeof chunk)) != 0;) {
        if (got < 0 && errno != EINTR) {
            break;
        }
        text.append(chunk, static_cast<std::size_t>(std::max<ssize_t>(got, 0)));
    }
    return text;
}

// The explorer's own last record, from the pipe that only its first
// process held (no process that runs the monitor's code does), and that
// process's exit status as the record says; not what the monitor printed.
// Its part of the JSON record, when asked for, is read only with that
// verdict there. An explorer that ended without one is an error.
int verdict_of(int verdict_fd, int status, const std::string &results_path, explore::Json &part)
{
    const std::string text = read_verdict(verdict_fd);
    const std::vector<explore::RecordLine> record = explore::record_lines(text);
    if (record.size() == 1 && record[0].word == "verdict" && record[0].rest.size() == 1 &&
        record[0].rest[0] >= '0' && record[0].rest[0] <= '3' && WIFEXITED(status) &&
        WEXITSTATUS(status) == record[0].rest[0] - '0') {
        std::string why;
        const std::optional<explore::Json> results =
            results_path.empty() ? std::nullopt : explore::parse_json(explore::file_text(results_path), why);
        part = results ? *results : explore::ended_part("error", 2, "", "the explorer wrote no results");
        return record[0].rest[0] - '0';
    }
    const std::string words =
        "the explorer " + pellmar::system::how_it_ended(status) +
        (text.empty() ? std::string(" without its verdict") : " with a verdict that does not say so");
    part = explore::ended_part("error", usage_status, "", words);
    return say(words);
}

// The pipe of the verdict: its read end this process's, not inherited;
// its write end the explorer's.
bool verdict_pipe(pellmar::system::FileDescriptor &read_end, pellmar::system::FileDescriptor &write_end)
{
    int ends[2];
    if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
        return false;
    }
    read_end = pellmar::system::FileDescriptor::owned(ends[0]);
    write_end = pellmar::system::FileDescriptor::owned(ends[1]);
    return fcntl(write_end.get(), F_SETFD, 0) == 0;
}

// The outputs the explorer wrote in the sandbox's directory, put where the
// user asked: the explorer may write nothing of the user's.
std::string deliver_outputs(const explore::ExploreOptions &options, const std::string &outputs)
{
    const std::pair<const char *, const std::string *> wanted[] = {
        {"trace", &options.trace_path}, {"plot", &options.plot_path}, {"replay", &options.replay_path}};
    for (const auto &[role, path] : wanted) {
        const std::string written = outputs + "/" + role;
        std::error_code error;
        if (path->empty() || *path == "-" || !std::filesystem::is_regular_file(written, error)) {
            continue;
        }
        if (auto failed = pellmar::system::write_whole(*path, explore::file_text(written))) {
            return failed->message;
        }
    }
    return {};
}

// The sandbox's part of the explorer's environment: that it runs in one,
// and where it writes its outputs.
std::string prepare_sandbox(const explore::Sandbox &sandbox, const std::string &outputs)
{
    if (!sandbox.on) {
        return {};
    }
    if (mkdir(outputs.c_str(), 0700) != 0) {
        return pellmar::system::system_failure("cannot make " + outputs, errno).message;
    }
    setenv(explore::sandbox_variable, "1", 1);              // NOLINT(concurrency-mt-unsafe): one thread
    setenv(explore::outputs_variable, outputs.c_str(), 1);  // NOLINT(concurrency-mt-unsafe): one thread
    return {};
}

// The options as the explorer is handed them: with its own file, whose line
// tables it reads (it cannot read /proc in the sandbox).
explore::ExploreOptions with_program(explore::ExploreOptions options, const std::string &program)
{
    options.program_path = program;
    return options;
}

int build_and_explore(const explore::ExploreOptions &options, const explore::BuildPlace &place,
                      explore::Json &part)
{
    const explore::BuildResult built = explore::build_explorer(options.monitor_files, place);
    if (built.stop_signal != 0) {
        return -built.stop_signal;
    }
    if (built.program.empty()) {
        part = explore::build_failure_part(built.why, built.messages);
        return say(built.why);
    }
    setenv(explore::monitor_data_variable, built.monitor_data.c_str(),
           1);  // NOLINT(concurrency-mt-unsafe): one thread
    const std::string options_path = place.scratch + "/options";
    if (const std::string why =
            explore::write_record(options_path, explore::options_record(with_program(options, built.program)));
        !why.empty()) {
        return say(why);
    }
    setenv(explore::options_variable, options_path.c_str(), 1);  // NOLINT(concurrency-mt-unsafe): one thread
    explore::Sandbox sandbox = explore::sandbox_of_machine(!options.no_sandbox, place.scratch);
    sandbox.monitor_files = options.monitor_files;
    const std::string outputs = place.scratch + "/outputs";
    if (const std::string why = prepare_sandbox(sandbox, outputs); !why.empty()) {
        return say(why);
    }
    pellmar::system::FileDescriptor verdict;
    pellmar::system::FileDescriptor verdict_writer;
    if (!verdict_pipe(verdict, verdict_writer)) {
        return say(
            pellmar::system::system_failure("cannot make a pipe for the explorer's verdict", errno).message);
    }
    setenv(explore::verdict_fd_variable, std::to_string(verdict_writer.get()).c_str(),
           1);  // NOLINT(concurrency-mt-unsafe): one thread
    const pellmar::system::ChildEnd end = explore::run_sandboxed(built.program, sandbox);
    verdict_writer = pellmar::system::FileDescriptor();
    if (!end.started) {
        return say(end.why);
    }
    if (end.stop_signal != 0) {
        return -end.stop_signal;
    }
    // The explorer writes to this process's standard output: a pipe that is
    // gone would have ended this process as it ended the explorer.
    if (WIFSIGNALED(end.status) && WTERMSIG(end.status) == SIGPIPE) {
        return -SIGPIPE;
    }
    int status = verdict_of(verdict.get(), end.status, options.results_path, part);
    if (const std::string why = deliver_outputs(options, outputs); sandbox.on && !why.empty()) {
        explore::complain(why);
        status = usage_status;
    }
    std::fflush(stderr);
    std::printf("%s\n", explore::sandbox_line(sandbox).c_str());
    part.set("sandbox", explore::sandbox_line(sandbox));
    return status;
}

// The monitor's record where --json asks for it; the exit status, 2 when
// it cannot be written.
int write_json(const explore::ExploreOptions &options, const explore::Json &part, int status,
               int64_t started_ms)
{
    if ((options.json_path.empty() && options.junit_path.empty()) || status < 0) {
        return status;
    }
    const double seconds = static_cast<double>(explore::monotonic_ms() - started_ms) / 1000.0;
    const explore::Json record = explore::monitor_record(options, options.monitor_files, part, seconds);
    const std::pair<const std::string *, std::string> outputs[] = {
        {&options.json_path, record.dump() + "\n"},
        {&options.junit_path, explore::grade_junit({record}, options.all)}};
    for (const auto &[path, text] : outputs) {
        if (const std::string why = path->empty() ? std::string() : explore::write_record(*path, text);
            !why.empty()) {
            return say(why);
        }
    }
    return status;
}

// One monitor, its files the operands: built, explored, and its verdict.
int explore_one(explore::ExploreOptions options)
{
    const int64_t started_ms = explore::monotonic_ms();
    options.deadline_ms = started_ms + int64_t{options.time_limit_s} * 1000;
    if (const std::string why_not = unwritable_output(options); !why_not.empty()) {
        return say(why_not);
    }
    if (const std::string clash = clashing_output(options); !clash.empty()) {
        return say(clash);
    }
    for (const std::string &file : options.monitor_files) {
        if (const std::string problem = pellmar::system::check_monitor_file(file); !problem.empty()) {
            return write_json(options, explore::ended_part("error", usage_status, "", problem), say(problem),
                              started_ms);
        }
    }
    if (options.sandbox_required) {
        const std::string missing = explore::missing_protections(explore::sandbox_of_machine(true, {}));
        if (!missing.empty()) {
            return say("--sandbox-required, and this machine lacks " + missing);
        }
    }
    const std::filesystem::path here = program_directory();
    explore::BuildPlace place;
    place.library = first_existing(
        {here / PELLMAR_EXPLORE_LIBRARY_FROM_BIN / "libpellmar-explore.a", here / "libpellmar-explore.a"});
    place.include_dir = first_existing({here / PELLMAR_EXPLORE_INCLUDE_FROM_BIN, here / ".." / "include"});
    if (place.library.empty() ||
        !std::filesystem::exists(std::filesystem::path(place.include_dir) / "pellmar.h")) {
        return say("the explorer library or pellmar.h is not installed beside " + here.string() +
                   " (expected libpellmar-explore.a in " +
                   (here / PELLMAR_EXPLORE_LIBRARY_FROM_BIN).lexically_normal().string() + ")");
    }
    pellmar::system::hold_stop_signals();
    pellmar::system::PrivateDirectory scratch;
    if (auto failed = scratch.make("pellmar-explore")) {
        return say(failed->message);
    }
    place.scratch = scratch.path();
    // The compiler's own temporaries go there too, so that a compiler
    // stopped halfway leaves none in $TMPDIR.
    const std::string tools_tmp = place.scratch + "/tmp";
    if (mkdir(tools_tmp.c_str(), 0700) != 0) {
        return say(pellmar::system::system_failure("cannot make " + tools_tmp, errno).message);
    }
    setenv("TMPDIR", tools_tmp.c_str(), 1);  // NOLINT(concurrency-mt-unsafe): one thread
    // The gallery of mistakes that a failure's lesson points to: installed
    // with the documentation, or in the source tree beside a build.
    options.gallery_path = first_existing({here / PELLMAR_EXPLORE_DOC_FROM_BIN / "mistakes.md",
                                           std::filesystem::path(PELLMAR_SOURCE_DOCS) / "mistakes.md"});
    const bool recorded = !options.json_path.empty() || !options.junit_path.empty();
    options.results_path = recorded ? place.scratch + "/results.json" : std::string();
    explore::Json part;
    explore::TextAside aside(options.json_path == "-");
    const int explored = build_and_explore(options, place, part);
    aside.restore();
    int status = write_json(options, part, explored, started_ms);
    scratch.remove();
    if (status >= 0 && pellmar::system::stop_signal_come() != 0) {
        status = -pellmar::system::stop_signal_come();  // came after the last child ended
    }
    if (status < 0) {
        pellmar::system::end_by_held_signal(-status);
    }
    return status;
}

}  // namespace

int main(int argc, char **argv)
{
    pellmar::system::open_standard_descriptors();
    pellmar::system::install_ending_signals();
    explore::ExploreOptions options;
    std::string why;
    if (!explore::parse_explore_options(std::vector<std::string>(argv + 1, argv + argc), options, why)) {
        say(why);
        std::fputs(explore::explore_usage().c_str(), stderr);
        return usage_status;
    }
    if (options.help) {
        std::fputs(explore::explore_help(pellmar::system::manual_command("pellmar-explore")).c_str(), stdout);
        return 0;
    }
    if (options.version) {
        std::printf("pellmar-explore %s\n", PELLMAR_VERSION);
        return 0;
    }
    if (options.monitor_files.empty()) {
        say("no MONITOR file");
        std::fputs(explore::explore_usage().c_str(), stderr);
        return usage_status;
    }
    if (options.from_results) {
        return explore::merge_results(options);
    }
    if (options.each || !options.commands_directory.empty()) {
        return explore::explore_each(options);
    }
    return explore_one(options);
}
