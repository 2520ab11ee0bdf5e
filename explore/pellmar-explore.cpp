// SPDX-License-Identifier: MIT
// pellmar-explore: proves a user's monitor for every schedule of small
// configurations, or shows the shortest schedule that breaks it.
//
// It builds the monitor into an explorer program in a private directory
// (the user's files are only read), runs it with the options it was given,
// and removes the directory, also when a stop signal comes.
//
// Exit status: what the explorer says (0 no failure, 1 a failure), or 2 for
// a bad command line, a monitor that does not build, or one that blocks in
// a call the explorer does not control.
#include "explore/child_run.h"
#include "explore/explore_options.h"
#include "explore/monitor_build.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace {

constexpr int usage_status = 2;

int say(const std::string &words)
{
    std::fprintf(stderr, "pellmar-explore: %s\n", words.c_str());
    return usage_status;
}

std::filesystem::path program_directory()
{
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path() : self.parent_path();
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

std::string make_scratch_directory(std::string &why)
{
    const char *base = std::getenv("TMPDIR");  // NOLINT(concurrency-mt-unsafe): one thread
    std::string pattern =
        std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/pellmar-explore-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        why = "cannot make a directory like " + pattern + ": " +
              std::strerror(errno);  // NOLINT(concurrency-mt-unsafe): one thread
        return {};
    }
    return pattern;
}

bool same_file(const std::string &left, const std::string &right)
{
    std::error_code error;
    return left == right || std::filesystem::equivalent(left, right, error);
}

// An output that is one of the inputs, or the other output, would be lost.
std::string clashing_output(const explore::ExploreOptions &options)
{
    for (const std::string *output : {&options.trace_path, &options.plot_path}) {
        if (output->empty()) {
            continue;
        }
        for (const std::string &file : options.monitor_files) {
            if (same_file(*output, file)) {
                return *output + " is a monitor file: the trace and the picture go to files of their own";
            }
        }
    }
    if (!options.trace_path.empty() && same_file(options.trace_path, options.plot_path)) {
        return "--trace and --plot name the same file, " + options.trace_path;
    }
    return {};
}

int build_and_explore(const explore::ExploreOptions &options, const explore::BuildPlace &place)
{
    const explore::BuildResult built = explore::build_explorer(options.monitor_files, place);
    if (built.stop_signal != 0) {
        return -built.stop_signal;
    }
    if (built.program.empty()) {
        return say(built.why);
    }
    setenv(explore::monitor_data_variable, built.monitor_data.c_str(),
           1);  // NOLINT(concurrency-mt-unsafe): one thread
    std::vector<std::string> command{built.program};
    command.insert(command.end(), options.option_words.begin(), options.option_words.end());
    const explore::ChildEnd end = explore::run_child(command);
    if (!end.started) {
        return say(end.why);
    }
    if (end.stop_signal != 0) {
        return -end.stop_signal;
    }
    if (!WIFEXITED(end.status)) {
        return say("the explorer " + explore::how_it_ended(end.status));
    }
    return WEXITSTATUS(end.status);
}

}  // namespace

int main(int argc, char **argv)
{
    explore::ExploreOptions options;
    std::string why;
    if (!explore::parse_explore_options(std::vector<std::string>(argv + 1, argv + argc), options, why)) {
        std::fprintf(stderr, "pellmar-explore: %s\n%s", why.c_str(), explore::explore_usage().c_str());
        return usage_status;
    }
    if (options.help) {
        std::fputs(explore::explore_help().c_str(), stdout);
        return 0;
    }
    if (options.version) {
        std::printf("pellmar-explore %s\n", PELLMAR_VERSION);
        return 0;
    }
    if (options.monitor_files.empty()) {
        std::fprintf(stderr, "pellmar-explore: no MONITOR file\n%s", explore::explore_usage().c_str());
        return usage_status;
    }
    for (const std::string &file : options.monitor_files) {
        if (const std::string problem = explore::check_monitor_file(file); !problem.empty()) {
            return say(problem);
        }
    }
    if (const std::string clash = clashing_output(options); !clash.empty()) {
        return say(clash);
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
    explore::hold_stop_signals();
    place.scratch = make_scratch_directory(why);
    if (place.scratch.empty()) {
        return say(why);
    }
    const int status = build_and_explore(options, place);
    std::error_code ignored;
    std::filesystem::remove_all(place.scratch, ignored);
    if (status < 0) {
        explore::end_by_signal(-status);
    }
    return status;
}
