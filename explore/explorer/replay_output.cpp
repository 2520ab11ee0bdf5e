// SPDX-License-Identifier: MIT
#include "explore/explorer/replay_output.h"

#include "explore/common/complaint.h"
#include "explore/engine/finding.h"
#include "explore/engine/schedule_search.h"
#include "explore/explorer/configurations.h"
#include "explore/explorer/failure_cause.h"
#include "explore/explorer/output_text.h"
#include "explore/explorer/schedule_replay.h"
#include "explore/explorer/source_places.h"
#include "explore/explorer/source_texts.h"
#include "trace/replay_page.h"

#include <array>
#include <cstdio>
#include <filesystem>

namespace pellmar::explore {

using pellmar::trace::ReplayChange;
using pellmar::trace::ReplayScript;

namespace {

// Keeps the last `most` steps, the earlier ones folded into the opening.
void keep_last_steps(ReplayScript &script, std::size_t most)
{
    if (script.steps.size() <= most) {
        return;
    }
    const auto dropped = static_cast<std::ptrdiff_t>(script.steps.size() - most);
    for (auto step = script.steps.begin(); step != script.steps.begin() + dropped; ++step) {
        for (const ReplayChange &change : step->changes) {
            script.opening[change.worker] = change.now;
        }
        script.opening_count = step->count;
        script.opening_locks = step->locks;
        script.opening_conditions = step->conditions;
    }
    script.steps.erase(script.steps.begin(), script.steps.begin() + dropped);
}

// The file's URL: "file:///usr/share/doc/libpellmar-dev/mistakes.md", every
// byte but the unreserved ones and the slashes escaped.
std::string file_url(const std::string &path)
{
    std::error_code failed;
    const std::filesystem::path whole = std::filesystem::absolute(path, failed).lexically_normal();
    std::string url = "file://";
    for (const char c : failed ? path : whole.string()) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') ||
            c == '/' || c == '-' || c == '.' || c == '_' || c == '~') {
            url += c;
        } else {
            std::array<char, 4> escape{};
            std::snprintf(escape.data(), escape.size(), "%%%02X", byte);
            url += escape.data();
        }
    }
    return url;
}

// Far beyond any schedule that ends: one that runs past it is endless.
constexpr std::size_t replay_step_limit = 100000;

}  // namespace

std::string write_replay(const std::string &path, const engine::ScheduleRun &run,
                         const engine::Configuration &configuration, const std::string &title,
                         const ReplayContext &context)
{
    ReplayScript script = replay_of(run, configuration, title);
    const std::string gallery = context.gallery_path.empty() ? std::string() : file_url(context.gallery_path);
    if (run.outcome == engine::Outcome::failed) {
        add_overview(script, "failed: " + std::string(engine::headline_of(run.kind)) + run.words,
                     cause_of(run, configuration), gallery);
    } else {
        add_overview(script, "no failure in this schedule", FailureCause{}, gallery);
    }
    script.sources = source_texts(context.monitor_files);
    keep_last_steps(script, pellmar::trace::most_replay_steps);
    return write_file(path, "replay", pellmar::trace::replay_page(script));
}

ReplayContext replay_context(const ExploreOptions &options)
{
    return {options.monitor_files, options.gallery_path};
}

int replay_without_failure(const ExploreOptions &options, const engine::Configuration &configuration,
                           const engine::MonitorGlobals &globals, std::FILE *out, std::FILE *err)
{
    const std::string &path = options.replay_path;
    if (path.empty()) {
        return 0;
    }
    engine::ScheduleRun run = engine::run_in_child(
        engine::ScheduleOrder{configuration, engine::Bounds{0, 0}, {}, replay_step_limit, globals});
    place_events(run);
    const std::string failed =
        write_replay(path, run, configuration, "no failure: a schedule of " + describe(configuration),
                     replay_context(options));
    if (!failed.empty()) {
        complain(failed, err);
        return 2;
    }
    std::fprintf(out, "replay: %s\n", path.c_str());
    return 0;
}

}  // namespace pellmar::explore
