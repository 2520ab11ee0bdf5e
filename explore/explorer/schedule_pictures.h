// SPDX-License-Identifier: MIT
// A failing schedule written out for people: as a trace in test-pellmar's
// four line formats (the time is the step number), which pellmar-trace
// reads, and as a picture of its steps, a lane for each thread and a column
// for each step, that a teacher can put on a slide.
#ifndef PELLMAR_EXPLORE_SCHEDULE_PICTURES_H
#define PELLMAR_EXPLORE_SCHEDULE_PICTURES_H

#include "explore/engine/schedule_record.h"
#include "explore/engine/scheduler.h"

#include <string>

namespace pellmar::explore {

// The trace's lines of `run`, up to its last step. `shows_fault` says
// whether the lines themselves break a rule of the trace (a count out of
// range); else `unseen` names what the four formats cannot show.
struct TraceText {
    std::string text;
    std::size_t lines = 0;
    bool shows_fault = false;
    std::string unseen;
};

TraceText trace_of(const engine::ScheduleRun &run);

// The step picture, an SVG document.
std::string picture_of(const engine::ScheduleRun &run, const engine::Configuration &configuration);

}  // namespace pellmar::explore

#endif
