// SPDX-License-Identifier: MIT
// explore_schedules: runs the workers over the monitor linked into this
// program under every schedule of its pthread calls.
//
//   explore_schedules check ITEMS PRODUCERS
//                                      every configuration with these numbers
//                                      of items and producers; none may fail
//   explore_schedules catch WHAT       this monitor is broken (WHAT says how):
//                                      some configuration must fail; the
//                                      shortest failing schedule is printed
//   explore_schedules one P C CAP N MAX_PREEMPTIONS MAX_SPURIOUS
//                                      one configuration, for measuring
//
// Exit status: 0 as expected, 1 not, 2 bad command line.
#include "schedules/exploration_plan.h"
#include "schedules/monitor_globals.h"
#include "schedules/schedule_search.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

using namespace schedules;

namespace {

std::string describe(const Configuration &configuration)
{
    return std::to_string(configuration.producers) + " producers, " + std::to_string(configuration.consumers) +
           " consumers, capacity " + std::to_string(configuration.capacity) + ", " +
           std::to_string(configuration.items) + " items";
}

// Puts the search limits into words. A negative max_preemptions means no limit, the same test the
// scheduler makes, while wake-ups without a signal have a bound in either case. So {-1, 1} reads
// "every schedule, at most 1 wake-ups without a signal", and {2, 0} starts with "at most 2
// preemptions".
std::string describe(const Bounds &bounds)
{
    return (bounds.max_preemptions < 0 ? std::string("every schedule")
                                       : "at most " + std::to_string(bounds.max_preemptions) + " preemptions") +
           ", at most " + std::to_string(bounds.max_spurious) + " wake-ups without a signal";
}

void print_schedule(const ScheduleRun &run)
{
    // The numbers count recorded events, not scheduling steps. A signal that wakes a waiter is one
    // step but two events, and a claim's result is an event with no step of its own, so the last
    // number can exceed steps.size().
    for (std::size_t index = 0; index < run.events.size(); ++index) {
        std::printf("  %4zu. %s\n", index + 1, run.events[index].c_str());
    }
    std::printf("  failed: %s\n", run.failure.c_str());
}

void print_figures(const Configuration &configuration, const Bounds &bounds, const SearchResult &result)
{
    // The casts are needed because uint64_t is not unsigned long long on every platform, and %llu
    // takes exactly that type. The first four columns keep the order of the heading that the check
    // mode prints.
    std::printf("%d %d %d %d | %s | %llu schedules, %llu states, longest %zu steps, %.2f s\n",
                configuration.producers, configuration.consumers, configuration.capacity, configuration.items,
                describe(bounds).c_str(), static_cast<unsigned long long>(result.schedules),
                static_cast<unsigned long long>(result.states), result.longest, result.seconds);
    // Flushed per configuration, so that progress shows during a long search even when stdout is a
    // pipe or a file.
    std::fflush(stdout);
}

int check_every_configuration(const MonitorGlobals &globals, int32_t items, int32_t producers)
{
    std::printf("producers consumers capacity items | bounds | figures\n");
    double seconds = 0;
    unsigned long long schedules = 0;
    for (const Configuration &configuration : configurations_to_explore()) {
        // The plan is filtered, not built from the arguments: only the numbers of consumers and
        // the capacities it already lists for this pair are searched.
        if (configuration.items != items || configuration.producers != producers) {
            continue;
        }
        const Bounds bounds = bounds_for(configuration);
        const SearchResult result = search_schedules(configuration, bounds, SearchGoal::first_failure, globals);
        print_figures(configuration, bounds, result);
        seconds += result.seconds;
        schedules += result.schedules;
        // The first failing configuration ends the check, so those after it in the plan are not
        // searched.
        if (result.failure) {
            std::printf("FAILED with %s:\n", describe(configuration).c_str());
            print_schedule(*result.failure);
            return 1;
        }
    }
    // Without this, a pair that is not in the plan would search nothing and still report success.
    if (schedules == 0) {
        std::printf("no configuration has %d items and %d producers\n", items, producers);
        return 1;
    }
    std::printf("every schedule passed: %llu in %.1f s\n", schedules, seconds);
    return 0;
}

// Here the exit status is turned round: a failing schedule gives 0, and a plan that passes
// throughout gives 1. The text in `what` is only printed and does not affect the search.
int catch_broken_monitor(const MonitorGlobals &globals, const char *what)
{
    std::printf("broken monitor: %s\n", what);
    for (const Configuration &configuration : configurations_to_explore()) {
        const Bounds bounds = bounds_for(configuration);
        // The search goes on after a failure to find a shorter one, but only within this
        // configuration. The result is the shortest for the first configuration that fails, not
        // for the whole plan.
        const SearchResult result = search_schedules(configuration, bounds, SearchGoal::shortest_failure, globals);
        if (result.failure) {
            std::printf("caught with %s (%s): shortest failing schedule %zu steps, of %llu schedules run in %.2f s\n",
                        describe(configuration).c_str(), describe(bounds).c_str(), result.failure->steps.size(),
                        static_cast<unsigned long long>(result.schedules), result.seconds);
            print_schedule(*result.failure);
            return 0;
        }
        print_figures(configuration, bounds, result);
    }
    std::printf("NOT CAUGHT: every schedule of every configuration passed\n");
    return 1;
}

// Text without leading digits gives 0 and anything after the digits is ignored, so "3x" is read as
// 3.
int to_int(const char *text)
{
    return static_cast<int>(std::strtol(text, nullptr, 10));
}

}  // namespace

int main(int argc, char **argv)
{
    const MonitorGlobals globals = find_monitor_globals();
    // With no arguments argv[1] is null, and a string_view must not be built from a null pointer.
    const std::string_view mode = argc > 1 ? argv[1] : "";
    if (mode == "check" && argc == 4) {
        return check_every_configuration(globals, to_int(argv[2]), to_int(argv[3]));
    }
    if (mode == "catch" && argc == 3) {
        return catch_broken_monitor(globals, argv[2]);
    }
    if (mode == "one" && argc == 8) {
        // Both structs are filled by position, so the arguments must stay in the order in which
        // the members are declared. With "one 2 1 1 3 -1 0", the -1 lifts the limit on preemptions
        // and the 0 forbids wake-ups without a signal.
        const Configuration configuration{to_int(argv[2]), to_int(argv[3]), to_int(argv[4]), to_int(argv[5])};
        const Bounds bounds{to_int(argv[6]), to_int(argv[7])};
        const SearchResult result = search_schedules(configuration, bounds, SearchGoal::first_failure, globals);
        print_figures(configuration, bounds, result);
        if (result.failure) {
            print_schedule(*result.failure);
        }
        return result.failure ? 1 : 0;
    }
    std::fprintf(stderr, "usage: explore_schedules check ITEMS PRODUCERS | catch WHAT | one P C CAP N MAX_PREEMPTIONS MAX_SPURIOUS\n");
    return 2;
}
