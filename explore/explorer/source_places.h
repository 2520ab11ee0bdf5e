// SPDX-License-Identifier: MIT
// Where in the user's own files each step of a schedule was made: the
// return addresses that the engine kept for an event, looked up in the
// explorer program's own line tables (elfutils' libdw), the monitor being
// linked into it, compiled with them.
#ifndef PELLMAR_EXPLORE_SOURCE_PLACES_H
#define PELLMAR_EXPLORE_SOURCE_PLACES_H

#include "explore/engine/event_record.h"
#include "explore/engine/schedule_record.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pellmar::explore {

class SourcePlaces {
public:
    // `user_files`: the monitor's files as the user named them, the names
    // the places are given in.
    explicit SourcePlaces(std::vector<std::string> user_files);
    ~SourcePlaces();
    SourcePlaces(const SourcePlaces &) = delete;
    SourcePlaces &operator=(const SourcePlaces &) = delete;

    // The innermost of `frames` that lies in one of the user's files, with
    // its line and function; without line tables (a monitor given as object
    // code), the innermost function that is not the C++ library's, by name
    // alone; none when nothing is known of any of them.
    std::optional<engine::SourcePlace> place_of(const std::vector<uintptr_t> &frames) const;

    // Each event of `run` given its place.
    void place_events(engine::ScheduleRun &run) const;

private:
    struct Tables;
    std::unique_ptr<Tables> tables_;
};

// The explorer's own: the monitor's files named once, at the start, and
// the places of every run it reports filled in from them.
void name_monitor_files(std::vector<std::string> user_files);
void place_events(engine::ScheduleRun &run);

}  // namespace pellmar::explore

#endif
