// SPDX-License-Identifier: MIT
// explore_schedules: runs the workers over the monitor linked into this
// program under every schedule of its pthread calls.
//
//   explore_schedules check ITEMS PRODUCERS [OPTION...]
//                                      every configuration with these numbers
//                                      of items and producers; none may fail
//   explore_schedules catch KIND WHAT [OPTION...]
//                                      this monitor is broken (WHAT says how):
//                                      some configuration must fail with a
//                                      finding of KIND (finding.h's word for
//                                      it); the shortest failing schedule is
//                                      printed
//   explore_schedules rules            every rule of the abstraction that the
//                                      scheduler can take is taken
//   explore_schedules names            the rules and conjuncts as the engine
//                                      names them, one a line, for the test
//                                      that holds them to model/names.py
//   explore_schedules one P C CAP N MAX_PREEMPTIONS MAX_SPURIOUS [OPTION...]
//                                      one configuration, for measuring (a
//                                      negative bound is no bound)
//   explore_schedules compare P C CAP N MAX_PREEMPTIONS MAX_SPURIOUS
//                                      the states reached by the search that
//                                      remembers states and by the stateless
//                                      one must be the same
//
// Options: --no-discipline (a departure from pellmar's discipline is no
// failure), --no-abstraction (states and steps not held to the proof's
// abstraction), --stateless (run every schedule to its end), --sleep-sets (in a
// stateless search; they lose states, see compare),
// --no-spurious (no wake-up without a signal), --no-lost-reacquire (a
// newcomer never takes the mutex that a woken waiter wants), --without
// CONJUNCT (leave I1..I9 or End unchecked; `rules`: do not hold the steps
// to the abstraction's rules), --abstract-states (one: print the abstract
// states reached), --in P C CAP N (catch: only in this one of the
// configurations).
//
// Exit status: 0 as expected, 1 not, 2 bad command line.
#include "exploration_plan.h"
#include "explore/engine/abstract_invariant.h"
#include "explore/engine/monitor_globals.h"
#include "explore/engine/schedule_search.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

using namespace pellmar::explore::engine;

namespace {

// The project's own checks: pellmar.cpp held to the proof's abstraction at
// every state and step, and to its discipline.
SearchOptions project_checks(bool remember_states = true, bool sleep_sets = false)
{
    SearchOptions search;
    search.remember_states = remember_states;
    search.sleep_sets = sleep_sets;
    search.abstraction = true;
    search.discipline = true;
    return search;
}

struct Options {
    SearchOptions search = project_checks();
    std::optional<Configuration> only;  // catch: this configuration alone
    bool no_spurious = false;
    bool lost_reacquire = true;
    bool print_abstract_states = false;
};

std::string describe(const Configuration &configuration)
{
    return std::to_string(configuration.producers) + " producers, " +
           std::to_string(configuration.consumers) + " consumers, capacity " +
           std::to_string(configuration.capacity) + ", " + std::to_string(configuration.items) + " items";
}

// A negative bound is said as no bound. Bounds of -1 and -1 give "every schedule, wake-ups without
// a signal unbounded"; 2 and 0 give "at most 2 preemptions, at most 0 wake-ups without a signal".
std::string describe(const Bounds &bounds)
{
    return (bounds.max_preemptions < 0
                ? std::string("every schedule")
                : "at most " + std::to_string(bounds.max_preemptions) + " preemptions") +
           (bounds.max_spurious < 0
                ? std::string(", wake-ups without a signal unbounded")
                : ", at most " + std::to_string(bounds.max_spurious) + " wake-ups without a signal") +
           (bounds.lost_reacquire ? "" : ", no woken waiter overtaken");
}

// Works on its own copy of the bounds and lets the options win: no_spurious replaces whatever
// bound on wake-ups was there by 0, and lost_reacquire is taken from the options in each case.
Bounds bounds_with(Bounds bounds, const Options &options)
{
    if (options.no_spurious) {
        bounds.max_spurious = 0;
    }
    bounds.lost_reacquire = options.lost_reacquire;
    return bounds;
}

void print_schedule(const ScheduleRun &run)
{
    for (std::size_t index = 0; index < run.events.size(); ++index) {
        std::printf("  %4zu. %s\n", index + 1, encode_event(run.events[index]).c_str());
    }
    std::printf("  failed (%s): %s\n", std::string(word_of(run.kind)).c_str(), run.words.c_str());
}

// The first four numbers stand in the order of the heading that check_every_configuration prints:
// producers, consumers, capacity, items.
void print_figures(const Configuration &configuration, const Bounds &bounds, const SearchResult &result)
{
    std::printf("%d %d %d %d | %s | %llu schedules, %llu states, longest %zu steps, %.2f s\n",
                configuration.producers, configuration.consumers, configuration.capacity, configuration.items,
                describe(bounds).c_str(), static_cast<unsigned long long>(result.schedules),
                static_cast<unsigned long long>(result.states), result.longest, result.seconds);
    // Into a pipe or a file, output is held back in a buffer. Flushed here, each line is seen as
    // soon as its search ends, and is kept should a later search bring the process down.
    std::fflush(stdout);
}

using RuleCounts = std::array<uint64_t, role_rule_count>;

// Adds up over configurations, so a rule counts as taken when at least one of them took it.
void add_rules(RuleCounts &total, const SearchResult &result)
{
    for (std::size_t rule = 0; rule < role_rule_count; ++rule) {
        total[rule] += result.rules_taken[rule];
    }
}

// Prints how often each rule was taken, and names those never taken;
// returns how many were never taken.
int print_rules(const RuleCounts &taken)
{
    std::printf("rules of the abstraction taken:");
    std::string never;
    int never_taken = 0;
    for (std::size_t rule = 0; rule < role_rule_count; ++rule) {
        const std::string name = name_of(role_rule_at(rule));
        // The comma belongs before each rule but the first.
        std::printf("%s %s %llu", rule == 0 ? "" : ",", name.c_str(),
                    static_cast<unsigned long long>(taken[rule]));
        if (taken[rule] == 0) {
            // Each name brings its own leading space, which is why the format below has none after
            // its colon.
            never += " " + name;
            ++never_taken;
        }
    }
    std::printf("\nnever taken:%s\n", never.empty() ? " none" : never.c_str());
    std::printf(
        "never taken by this scheduler: a producer_signal or consumer_signal that wakes two waiters or more "
        "at once (its signal wakes one; the others wake without a signal, which reaches the same "
        "states)\n");
    return never_taken;
}

// Searches the planned configurations with these numbers of items and producers, and stops at the
// first failure with its schedule printed. Returns the exit status: 0 only if at least one
// configuration was searched and none failed.
int check_every_configuration(const MonitorGlobals &globals, int32_t items, int32_t producers,
                              const Options &options)
{
    std::printf("producers consumers capacity items | bounds | figures\n");
    double seconds = 0;
    unsigned long long schedules = 0;
    unsigned long long states = 0;
    RuleCounts rules{};
    for (const Configuration &configuration : configurations_to_explore()) {
        // For 4 items and 1 producer two configurations are left: capacity 1 is planned with up to
        // 3 items only, so there remains capacity 2 with one or two consumers.
        if (configuration.items != items || configuration.producers != producers) {
            continue;
        }
        const Bounds bounds = bounds_with(bounds_for(configuration), options);
        const SearchResult result =
            search_schedules(configuration, bounds, SearchGoal::first_failure, globals, options.search);
        print_figures(configuration, bounds, result);
        seconds += result.seconds;
        schedules += result.schedules;
        states += result.states;
        add_rules(rules, result);
        if (result.failure) {
            std::printf("FAILED with %s:\n", describe(configuration).c_str());
            print_schedule(*result.failure);
            return 1;
        }
    }
    // No schedule run means that the plan holds nothing with these numbers, as with 5 items. That
    // counts as failure, so that a mistyped number cannot pass for a successful check.
    if (schedules == 0) {
        std::printf("no configuration has %d items and %d producers\n", items, producers);
        return 1;
    }
    // The number of rules never taken is dropped here: few configurations need not take them all.
    // Only the rules mode makes that a condition.
    print_rules(rules);
    std::printf("every schedule passed: %llu schedules, %llu states in %.1f s\n", schedules, states, seconds);
    return 0;
}

bool same(const Configuration &left, const Configuration &right)
{
    return left.producers == right.producers && left.consumers == right.consumers &&
           left.capacity == right.capacity && left.items == right.items;
}

int catch_broken_monitor(const MonitorGlobals &globals, const char *kind_word, const char *what,
                         const Options &options)
{
    std::printf("broken monitor: %s, to be caught as %s\n", what, kind_word);
    const std::optional<FindingKind> kind = kind_of_word(kind_word);
    if (!kind || *kind == FindingKind::explorer_error || *kind == FindingKind::crash) {
        std::printf("%s is no finding a monitor can be caught with\n", kind_word);
        return 2;
    }
    for (const Configuration &configuration : configurations_to_explore()) {
        if (options.only && !same(configuration, *options.only)) {
            continue;
        }
        const Bounds bounds = bounds_with(bounds_for(configuration), options);
        const SearchResult found =
            search_schedules(configuration, bounds, SearchGoal::first_failure, globals, options.search);
        if (!found.failure) {
            print_figures(configuration, bounds, found);
            continue;
        }
        // Searched again for the shortest, now that the configuration is known.
        const SearchResult result =
            search_schedules(configuration, bounds, SearchGoal::shortest_failure, globals, options.search);
        const ScheduleRun &failure = result.failure ? *result.failure : *found.failure;
        print_schedule(failure);
        if (failure.kind != *kind) {
            std::printf("CAUGHT AS SOMETHING ELSE with %s: %s, where %s was expected\n",
                        describe(configuration).c_str(), std::string(word_of(failure.kind)).c_str(),
                        kind_word);
            return 1;
        }
        std::printf(
            "caught with %s (%s): shortest failing schedule %zu steps, of %llu schedules run in %.2f s\n",
            describe(configuration).c_str(), describe(bounds).c_str(), failure.steps.size(),
            static_cast<unsigned long long>(result.schedules), result.seconds);
        return 0;
    }
    std::printf("NOT CAUGHT: every schedule of %s passed\n",
                options.only ? describe(*options.only).c_str() : "every configuration");
    return 1;
}

// Built once, on the first call, and handed out by reference.
const std::vector<Configuration> &configurations_for_rules()
{
    // Small, and between them a producer and a consumer that each find the
    // buffer full or empty, wait, are woken both ways, and lose their claim.
    static const std::vector<Configuration> configurations{{1, 1, 1, 2}, {2, 2, 1, 2}};
    return configurations;
}

int check_rules_taken(const MonitorGlobals &globals)
{
    RuleCounts rules{};
    for (const Configuration &configuration : configurations_for_rules()) {
        const Bounds bounds = bounds_for(configuration);
        const SearchResult result =
            search_schedules(configuration, bounds, SearchGoal::first_failure, globals, project_checks());
        print_figures(configuration, bounds, result);
        if (result.failure) {
            print_schedule(*result.failure);
            return 1;
        }
        add_rules(rules, result);
    }
    return print_rules(rules) == 0 ? 0 : 1;
}

// "rule producer_claim_won", ..., then "conjunct I1 threads", ...: what the
// engine calls each, straight from its tables.
int print_names()
{
    for (std::size_t rule = 0; rule < role_rule_count; ++rule) {
        std::printf("rule %s\n", name_of(role_rule_at(rule)).c_str());
    }
    for (const Conjunct &conjunct : invariant_conjuncts()) {
        std::printf("conjunct %s %s\n", conjunct.name, conjunct.title);
    }
    return 0;
}

// Searches one configuration within the bounds given and returns 1 if a schedule failed. The
// figures, and the abstract states if asked for, are printed in either case, and a failing
// schedule after them.
int explore_one(const MonitorGlobals &globals, const Configuration &configuration, const Bounds &bounds,
                const Options &options)
{
    SearchOptions search = options.search;
    // Printing abstract states needs both settings: report_states makes the search collect what it
    // reaches, report_abstract makes it collect the abstract form.
    search.report_states = search.report_states || options.print_abstract_states;
    search.report_abstract = options.print_abstract_states;
    const SearchResult result =
        search_schedules(configuration, bounds, SearchGoal::first_failure, globals, search);
    print_figures(configuration, bounds, result);
    if (options.print_abstract_states) {
        // The search reports its states in an unordered set. Sorted, the output of two runs can be
        // compared line by line.
        const std::set<std::string> sorted(result.reported.begin(), result.reported.end());
        for (const std::string &state : sorted) {
            std::printf("abstract %s\n", state.c_str());
        }
    }
    if (result.failure) {
        print_schedule(*result.failure);
    }
    return result.failure ? 1 : 0;
}

// The same states, remembered or not; what sleep sets lose is printed for
// the record.
int compare_searches(const MonitorGlobals &globals, const Configuration &configuration, const Bounds &bounds)
{
    auto states_of = [&](const char *name, SearchOptions search) {
        search.report_states = true;
        const SearchResult result =
            search_schedules(configuration, bounds, SearchGoal::first_failure, globals, search);
        std::printf("%s: %zu states, %llu schedules, %.2f s%s\n", name, result.reported.size(),
                    static_cast<unsigned long long>(result.schedules), result.seconds,
                    result.failure ? " (FAILED)" : "");
        return result.failure ? std::unordered_set<std::string>{} : result.reported;
    };
    const auto remembered = states_of("states remembered", project_checks());
    const auto stateless = states_of("stateless", project_checks(false, false));
    const auto sleeping =
        states_of("stateless with sleep sets (not used: they lose states)", project_checks(false, true));
    std::printf(
        "sleep sets miss %zu of %zu states\n",
        static_cast<std::size_t>(std::count_if(stateless.begin(), stateless.end(),
                                               [&](const auto &key) { return !sleeping.contains(key); })),
        stateless.size());
    if (remembered.empty() || remembered != stateless) {
        std::printf("DIFFERENT: the two searches reach different states\n");
        return 1;
    }
    std::printf("the same states\n");
    return 0;
}

// Reads a whole decimal number between -1000000 and 1000000, a range that fits an int, so the cast
// loses nothing. "12x" is refused because reading stops at the x, and an empty text because
// nothing was read. The value is left alone on failure.
bool to_int(const char *text, int &value)
{
    // strtol sets errno on overflow but does not clear it on success, so an old error would look
    // like a new one.
    errno = 0;
    char *end = nullptr;
    const long parsed = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || parsed < -1000000 || parsed > 1000000) {
        return false;
    }
    value = static_cast<int>(parsed);
    return true;
}

// Reads the options from argv[first] on; false on one it does not know.
bool parse_options(int argc, char **argv, int first, Options &options)
{
    for (int index = first; index < argc; ++index) {
        const std::string_view option = argv[index];
        if (option == "--stateless") {
            options.search.remember_states = false;
        } else if (option == "--sleep-sets") {
            options.search.sleep_sets = true;
        } else if (option == "--no-discipline") {
            options.search.discipline = false;
        } else if (option == "--no-abstraction") {
            options.search.abstraction = false;
        } else if (option == "--no-spurious") {
            options.no_spurious = true;
        } else if (option == "--no-lost-reacquire") {
            options.lost_reacquire = false;
        } else if (option == "--abstract-states") {
            options.print_abstract_states = true;
        } else if (option == "--in" && index + 4 < argc) {
            int values[4];
            for (int &value : values) {
                if (!to_int(argv[++index], value) || value < 1) {
                    return false;
                }
            }
            options.only = Configuration{values[0], values[1], values[2], values[3]};
        } else if (option == "--without" && index + 1 < argc &&
                   argv[index + 1] == std::string_view("rules")) {
            options.search.rules_unchecked = true;
            ++index;
        } else if (option == "--without" && index + 1 < argc) {
            const std::string_view name = argv[++index];
            const auto conjuncts = invariant_conjuncts();
            const auto found = std::find_if(conjuncts.begin(), conjuncts.end(),
                                            [&](const Conjunct &conjunct) { return name == conjunct.name; });
            if (found == conjuncts.end()) {
                return false;
            }
            options.search.conjuncts_skipped |= 1U << static_cast<unsigned>(found - conjuncts.begin());
        } else {
            return false;
        }
    }
    return true;
}

// Reads six numbers from argv on; the caller must have checked that they are there. The results
// are written only when all six are good.
bool parse_configuration(char **argv, Configuration &configuration, Bounds &bounds)
{
    int values[6];
    for (int index = 0; index < 6; ++index) {
        // The first four are sizes and must be at least 1. The last two are bounds, where a
        // negative number is allowed and means none.
        if (!to_int(argv[index], values[index]) || (index < 4 && values[index] < 1)) {
            return false;
        }
    }
    configuration = {values[0], values[1], values[2], values[3]};
    bounds = Bounds{values[4], values[5]};
    return true;
}

int usage()
{
    std::fprintf(
        stderr,
        "usage: explore_schedules check ITEMS PRODUCERS [OPTION...] | catch KIND WHAT [OPTION...] | rules\n"
        "       | names\n"
        "       | one P C CAP N MAX_PREEMPTIONS MAX_SPURIOUS [OPTION...]\n"
        "       | compare P C CAP N MAX_PREEMPTIONS MAX_SPURIOUS\n"
        "options: --no-discipline --no-abstraction --stateless --sleep-sets --no-spurious "
        "--no-lost-reacquire\n"
        "         --without CONJUNCT "
        "--abstract-states --in P C CAP N\n");
    return 2;
}

}  // namespace

int main(int argc, char **argv)
{
    const MonitorGlobals globals = find_monitor_globals();
    const std::string_view mode = argc > 1 ? argv[1] : "";
    Options options;
    int items = 0;
    int producers = 0;
    if (mode == "check" && argc >= 4 && to_int(argv[2], items) && to_int(argv[3], producers) &&
        parse_options(argc, argv, 4, options)) {
        return check_every_configuration(globals, items, producers, options);
    }
    if (mode == "catch" && argc >= 4 && parse_options(argc, argv, 4, options)) {
        return catch_broken_monitor(globals, argv[2], argv[3], options);
    }
    if (mode == "rules" && argc == 2) {
        return check_rules_taken(globals);
    }
    if (mode == "names" && argc == 2) {
        return print_names();
    }
    Configuration configuration{};
    Bounds bounds{};
    if (mode == "one" && argc >= 8 && parse_configuration(argv + 2, configuration, bounds) &&
        parse_options(argc, argv, 8, options)) {
        if (!options.search.remember_states && bounds.max_spurious < 0) {
            std::fprintf(
                stderr, "explore_schedules: a stateless search needs a bound on wake-ups without a signal\n");
            return 2;
        }
        return explore_one(globals, configuration, bounds_with(bounds, options), options);
    }
    if (mode == "compare" && argc == 8 && parse_configuration(argv + 2, configuration, bounds)) {
        if (bounds.max_spurious < 0) {
            std::fprintf(
                stderr, "explore_schedules: a stateless search needs a bound on wake-ups without a signal\n");
            return 2;
        }
        return compare_searches(globals, configuration, bounds);
    }
    return usage();
}
