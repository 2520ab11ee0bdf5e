// SPDX-License-Identifier: MIT
#include "explore/explorer/failure_report.h"

#include "common/escaped_text.h"
#include "explore/common/complaint.h"
#include "explore/explorer/configurations.h"
#include "explore/explorer/failure_cause.h"
#include "explore/explorer/output_text.h"
#include "explore/explorer/replay_output.h"
#include "explore/explorer/schedule_events.h"
#include "explore/explorer/schedule_pictures.h"
#include "trace/text_format.h"

#include <algorithm>
#include <string>
#include <vector>

namespace pellmar::explore {

namespace {

using engine::Configuration;
using engine::ScheduleRun;
using pellmar::trace::counted;

// Bounds what print_endless shows: of 50 steps it prints 31 to 50, and a run of 20 or fewer is
// printed whole.
constexpr std::size_t endless_tail = 20;

// The widest a step's words are padded to, so that the places stand in a
// column; a longer step pushes its own place on.
constexpr std::size_t widest_padded_step = 56;

// Measures every step of the run, even when print_endless prints only the tail, so a long early
// step can widen that tail's column. Longest words of 30 characters give 30, of 70 give 56, and a
// run without events gives 0.
std::size_t words_column(const ScheduleRun &run)
{
    std::size_t widest = 0;
    for (const engine::Event &event : run.events) {
        widest = std::max(widest, words_of(event).size());
    }
    return std::min(widest, widest_padded_step);
}

// A step's words, and where in the user's code it was made.
std::string step_words(const engine::Event &event, std::size_t column)
{
    // Only a step with a known place is padded; without one the words end where they end, and
    // print_schedule's mark follows them directly.
    std::string words = words_of(event);
    if (event.place) {
        // Taking the larger size means the resize only ever pads: at column 56, words of 40
        // characters gain 16 blanks, while words of 70 stay whole instead of being cut.
        words.resize(std::max(words.size(), column), ' ');
        words.append("   ").append(pellmar::common::escaped(words_of(*event.place)));
    }
    return words;
}

// Each step's mark: the symptom's, a cause's, or none.
std::vector<const char *> marks_of(const ScheduleRun &run, const FailureCause &cause)
{
    // One entry per event, in the same order, because print_schedule looks marks up by step index.
    // The entries point to string literals, so they stay valid after `cause` is gone. The at()
    // calls throw std::out_of_range for a step the run doesn't have.
    std::vector<const char *> marks(run.events.size(), "");
    for (const std::size_t step : cause.cause_steps) {
        marks.at(step) = "   <- cause";
    }
    // Set after the causes so that a step which is both a cause and the symptom ends up with the
    // symptom's mark.
    if (cause.symptom_step) {
        marks.at(*cause.symptom_step) = "   <- breaks the rule";
    }
    return marks;
}

// `marks` needs at least one entry per event, or marks.at throws partway through the listing.
// `which` starts the heading and is not printed when the run has no steps.
void print_schedule(const ScheduleRun &run, const char *which, const std::vector<const char *> &marks,
                    std::FILE *out)
{
    const std::size_t steps = run.events.size();
    if (steps == 0) {
        std::fprintf(out, "at the start, before any step\n");
        return;
    }
    std::fprintf(out, "%s, %s:\n", which, counted(static_cast<int32_t>(steps), "step", "steps").c_str());
    const std::size_t column = words_column(run);
    for (std::size_t index = 0; index < steps; ++index) {
        // Steps are held from 0 but shown from 1, the same numbering that step_named uses, so
        // numbers quoted in the facts match this listing.
        std::fprintf(out, "%5zu. %s%s\n", index + 1, step_words(run.events[index], column).c_str(),
                     marks.at(index));
    }
}

// Why it failed, fact by fact, and the gallery's mistake the facts show.
void print_cause(const FailureCause &cause, const std::string &gallery, std::FILE *out)
{
    if (!cause.facts.empty()) {
        std::fprintf(out, "why:\n");
    }
    for (const CauseFact &fact : cause.facts) {
        std::fprintf(out, "    %s\n", fact.words.c_str());
    }
    // Independent of the facts above: without a recognised mistake, the facts stand alone and no
    // gallery line is printed.
    if (cause.mistake) {
        const GalleryEntry &entry = gallery_entry(*cause.mistake);
        // Title and anchor are string views, which need not end in a null character, so each is
        // passed with its length as the precision.
        std::fprintf(out, "the mistake: %.*s, in the gallery: %s#%.*s\n", static_cast<int>(entry.title.size()),
                     entry.title.data(), gallery.empty() ? "mistakes.md" : pellmar::common::escaped(gallery).c_str(),
                     static_cast<int>(entry.anchor.size()), entry.anchor.data());
    }
}

void print_endless(const ScheduleRun &run, std::FILE *out)
{
    std::fprintf(out, "does not end: %s without finishing (a busy wait or a livelock)\n", run.words.c_str());
    // The comparison comes first because the sizes are unsigned: 5 - 20 would wrap to a huge index
    // instead of going below zero.
    const std::size_t from = run.events.size() > endless_tail ? run.events.size() - endless_tail : 0;
    std::fprintf(out, "its last %zu steps:\n", run.events.size() - from);
    const std::size_t column = words_column(run);
    for (std::size_t index = from; index < run.events.size(); ++index) {
        // Numbered by position in the whole run, not within the tail, so the first line shown of a
        // 50-step run is 31.
        std::fprintf(out, "%7zu. %s\n", index + 1, step_words(run.events[index], column).c_str());
    }
}

}  // namespace

int write_pictures(const ScheduleRun &failure, const Configuration &configuration,
                   const ExploreOptions &options, std::FILE *out, std::FILE *err)
{
    // Starts at 1 because the schedule being written has already failed; a failed write raises it
    // to 2, and later successes do not lower it.
    int status = 1;
    using pellmar::common::escaped;
    // Takes the error text of a write, empty on success, and returns whether the write succeeded.
    // A failure is reported and skips only that output's own line, so the remaining outputs are
    // still tried.
    auto written = [&](const std::string &why) {
        if (!why.empty()) {
            complain(why, err);
            status = 2;
        }
        return why.empty();
    };
    if (!options.trace_path.empty()) {
        const TraceText trace = trace_of(failure);
        if (written(write_file(options.trace_path, "trace", trace.text))) {
            std::fprintf(out, "trace: %s, %zu lines, each at the number of its step\n",
                         escaped(options.trace_path).c_str(), trace.lines);
            if (trace.shows_fault) {
                std::fprintf(
                    out,
                    "trace: its last line breaks the trace's rules: pellmar-trace check %d %d %d %d 1 1 "
                    "rejects it there\n",
                    configuration.capacity, configuration.producers, configuration.consumers,
                    configuration.items);
            } else {
                std::fprintf(out, "trace: the four line formats cannot show %s\n", trace.unseen.c_str());
            }
        }
    }
    // The path is tested first, so the picture is not built unless it was asked for.
    if (!options.plot_path.empty() &&
        written(write_file(options.plot_path, "plot", picture_of(failure, configuration)))) {
        std::fprintf(out, "picture: %s\n", escaped(options.plot_path).c_str());
    }
    if (!options.replay_path.empty() &&
        written(write_replay(options.replay_path, failure, configuration,
                             "failing: " + describe(configuration), replay_context(options)))) {
        std::fprintf(out, "replay: %s\n", options.replay_path.c_str());
    }
    return status;
}

// Kinds that end in their own message return early, before cause_of is called; only the remaining
// kinds get causes, marks and a full schedule.
int report_failure(const ScheduleRun &failure, const Configuration &configuration,
                   const ExploreOptions &options, const char *which, std::FILE *out, std::FILE *err)
{
    using engine::FindingKind;
    if (failure.kind == FindingKind::uncontrolled_call || failure.kind == FindingKind::unexplored_order) {
        // Pushes out what is already buffered, so that it comes before the complaint when both
        // streams go to the same terminal or file.
        std::fflush(out);
        complain(failure.words, err);
        complain(failure.kind == FindingKind::uncontrolled_call
                     ? "expected a monitor that blocks only in pthread_mutex_lock, pthread_cond_wait or the "
                       "untimed waits of std::condition_variable"
                     : "expected a monitor whose atomic loads read the last store there: sequentially consistent "
                       "ones where every store is, a read-modify-write, or a load after its thread has heard of "
                       "the store",
                 err);
        return 2;
    }
    if (failure.kind == FindingKind::explorer_error) {
        std::fflush(out);
        complain(std::string("could not explore the monitor: ").append(failure.words), err);
        return 2;
    }
    // Only the run's tail is printed here, so `which` goes unused and no cause is sought.
    if (failure.kind == FindingKind::endless) {
        print_endless(failure, out);
        return 1;
    }
    std::fprintf(out, "failed: %s%s\n", engine::headline_of(failure.kind).data(), failure.words.c_str());
    const FailureCause cause = cause_of(failure, configuration);
    print_cause(cause, options.gallery_path, out);
    print_schedule(failure, which, marks_of(failure, cause), out);
    return 1;
}

// The map holds one run per finding kind, and they are printed in key order. Nothing is returned,
// so departures do not affect an exit status here.
void report_departures(const std::map<engine::FindingKind, std::pair<Configuration, ScheduleRun>> &departures,
                       std::FILE *out)
{
    if (departures.empty()) {
        return;
    }
    std::fprintf(out,
                 "works, but departs from pellmar's discipline (not a fault; --discipline makes it one):\n");
    for (const auto &[kind, found] : departures) {
        std::fprintf(out, "departs: %s\n", found.second.words.c_str());
        const std::string which = "first in " + describe(found.first);
        // The last step is the one marked as departing. The emptiness test guards back(), which is
        // undefined on an empty vector.
        std::vector<const char *> marks(found.second.events.size(), "");
        if (!marks.empty()) {
            marks.back() = "   <- departs here";
        }
        print_schedule(found.second, which.c_str(), marks, out);
    }
}

}  // namespace pellmar::explore
