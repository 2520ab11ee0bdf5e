// SPDX-License-Identifier: MIT
#include "explore/front_end/monitor_record.h"

namespace pellmar::explore {

namespace {

// Puts together the JSON record of one monitor's run. A part carries the verdict: either the
// explorer's results or one made here from a common set of empty members, when the build failed or
// the explorer ended without results. The record lays the front end's own facts first, then copies
// the part's members in beside them. The finished record can then be asked whether its verdict
// passes. Nothing is kept between calls.
Json range_json(const ExploreOptions &options)
{
    const ExploreRange &range = options.range;
    Json json = Json::object();
    json.set("producers", range.largest_producers);
    json.set("consumers", range.largest_consumers);
    json.set("capacity", range.largest_capacity);
    // Zero is written as null here and for random and time_limit, while any other value stays a
    // number: 0 gives null, 3 gives 3.
    json.set("items", range.largest_items == 0 ? Json() : Json(range.largest_items));
    json.set("thorough", range.thorough);
    json.set("discipline", options.discipline);
    json.set("all", options.all);
    json.set("random", options.random_schedules == 0 ? Json() : Json(options.random_schedules));
    json.set("time_limit", options.time_limit_s == 0 ? Json() : Json(options.time_limit_s));
    json.set("hang_bound", options.hang_bound_s);
    return json;
}

// The members every part has, for a verdict that no configuration gave.
Json bare_part(const std::string &verdict, int exit_status, const std::string &words)
{
    // Members with nothing to tell are set to null or an empty array, not left out; callers then
    // set only what differs.
    Json part = Json::object();
    part.set("verdict", verdict);
    part.set("exit_status", exit_status);
    part.set("words", words);
    part.set("configurations", Json::array());
    part.set("finding", Json());
    part.set("departures", Json::array());
    return part;
}

}  // namespace

std::string monitor_name(const std::vector<std::string> &files)
{
    if (files.size() == 1) {
        return files.front();
    }
    // An empty list gives npos, so front() is not called on it and the result is an empty name.
    const std::size_t slash = files.empty() ? std::string::npos : files.front().rfind('/');
    bool shared = slash != std::string::npos;
    for (const std::string &file : files) {
        // Each file must lie directly in the first one's directory: m/a.cpp and m/b.cpp give m,
        // but m/a.cpp and m/sub/b.cpp have a further slash and are joined with a space.
        shared = shared && file.size() > slash &&
                 file.compare(0, slash + 1, files.front(), 0, slash + 1) == 0 &&
                 file.find('/', slash + 1) == std::string::npos;
    }
    if (shared) {
        return files.front().substr(0, slash);
    }
    std::string joined;
    for (const std::string &file : files) {
        joined += (joined.empty() ? "" : " ") + file;
    }
    return joined;
}

Json monitor_record(const ExploreOptions &options, const std::vector<std::string> &files, const Json &part,
                    double seconds)
{
    Json record = Json::object();
    record.set("format", record_format);
    record.set("version", record_version);
    Json &tool = record.set("tool", Json::object());
    tool.set("name", "pellmar-explore");
    tool.set("version", PELLMAR_VERSION);
    Json &monitor = record.set("monitor", Json::object());
    monitor.set("name", monitor_name(files));
    Json &names = monitor.set("files", Json::array());
    for (const std::string &file : files) {
        names.push(file);
    }
    record.set("range", range_json(options));
    record.set("seconds", seconds);
    // Stays null unless the part brings its own build member, as build_failure_part's does, so it
    // must be set before the loop.
    record.set("build", Json());
    for (const auto &[name, value] : part.members()) {
        record.set(name, value);
    }
    return record;
}

Json build_failure_part(const std::string &why, const std::string &messages)
{
    Json part = bare_part("error", 2, why);
    Json &build = part.set("build", Json::object());
    build.set("why", why);
    build.set("messages", messages);
    return part;
}

Json ended_part(const std::string &verdict, int exit_status, const std::string &kind,
                const std::string &words)
{
    Json part = bare_part(verdict, exit_status, words);
    // An empty kind leaves the finding null: an error with words but no failure to show.
    if (!kind.empty()) {
        Json &finding = part.set("finding", Json::object());
        finding.set("kind", kind);
        finding.set("words", words);
        finding.set("steps", Json::array());
    }
    return part;
}

bool passed(const Json &record)
{
    // A verdict that is not a string becomes empty, and so does not pass.
    const std::string verdict = record["verdict"].string_or("");
    return verdict == "proved" || verdict == "no proof";
}

}  // namespace pellmar::explore
