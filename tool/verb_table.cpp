// SPDX-License-Identifier: MIT
// The table of verbs and what each takes, in the order of the synopsis.
#include "tool/verb_table.h"

#include <algorithm>
#include <array>

namespace pellmar::tool {

namespace {

constexpr std::string_view file_name = "a file name";

// The specs named here each go into more than one array below, so a change reaches every form that
// lists them: from and to serve plot, replay and export. An empty placeholder means the option is
// shown without a value, and the fourth field, where given, is `required`.
constexpr OptionSpec partial{"--partial", "", Setting::partial};
constexpr OptionSpec from{"--from", "MS", Setting::from_ms};
constexpr OptionSpec to{"--to", "MS", Setting::to_ms};
// False keeps -o optional for run and ideal; plot, replay and export list their own -o with true.
constexpr OptionSpec trace_output{"-o", "TRACE", Setting::output_path, false, file_name};
constexpr OptionSpec repeat{"--repeat", "K", Setting::sweep_repeat};
constexpr OptionSpec sweep_plot{"--plot", "OUT.svg", Setting::sweep_plot_path};
// The --json of stats has the same spelling but another Setting, as has the --plot of run. Lookups
// go by verb as well as spelling, so the two do not collide.
constexpr OptionSpec sweep_json{"--json", "", Setting::sweep_json};

// The length of each array is deduced from its initialisers, so adding an option means listing it,
// with no count to update.
constexpr std::array check_options{partial};
constexpr std::array stats_options{OptionSpec{"--json", "", Setting::json}, partial};
constexpr std::array plot_options{OptionSpec{"-o", "OUT.svg", Setting::output_path, true, file_name},
                                  OptionSpec{"--steps", "", Setting::steps}, from, to, partial};
constexpr std::array replay_options{OptionSpec{"-o", "PAGE.html", Setting::output_path, true, file_name},
                                    from, to, partial};
constexpr std::array export_options{
    OptionSpec{"-o", "OUT.json", Setting::output_path, true, file_name},
    OptionSpec{"--format", "FORMAT", Setting::export_format, false, "traceevent or speedscope"}, from, to,
    partial};
constexpr std::array run_options{trace_output,
                                 OptionSpec{"--plot", "OUT.svg", Setting::plot_path},
                                 OptionSpec{"--export", "OUT.json", Setting::export_path},
                                 OptionSpec{"--live", "", Setting::live},
                                 OptionSpec{"--no-live", "", Setting::no_live},
                                 OptionSpec{"--monitor", "FILE", Setting::monitor_path, false, file_name},
                                 OptionSpec{"--runs", "N", Setting::runs}};
constexpr std::array ideal_options{trace_output};
// Here -o DIR is optional, while the --commands form requires it. Both entries carry
// Setting::sweep_directory, so a lookup that finds either one leads to the same setting.
constexpr std::array sweep_options{repeat, sweep_plot, sweep_json,
                                   OptionSpec{"-o", "DIR", Setting::sweep_directory}};
constexpr std::array sweep_commands_options{OptionSpec{"--commands", "", Setting::sweep_commands, true},
                                            OptionSpec{"-o", "DIR", Setting::sweep_directory, true}, repeat};
constexpr std::array sweep_traces_options{OptionSpec{"--traces", "DIR", Setting::sweep_traces_path, true},
                                          repeat, sweep_plot, sweep_json};

// Sweep has three rows, one for each form, and first_line returns the earliest, so the row with
// the help text must stay ahead of the two whose text is empty. Rows of one verb must agree in
// both name and Verb, since verb_named matches the name and the other lookups match the Verb.
constexpr std::array table{
    UsageLine{"check", Verb::check, check_options, Words::numbers_and_file,
              "verify the trace: print \"ok: ...\" or its first violation"},
    UsageLine{"stats", Verb::stats, stats_options, Words::numbers_and_file,
              "summarise the run: duration, throughput, buffer occupancy, waits,\n"
              "overtakes; --json prints the same as one JSON document"},
    UsageLine{"plot", Verb::plot, plot_options, Words::numbers_and_file,
              "draw the buffer's count over time and each worker's busy and\n"
              "waiting time as an SVG picture, written to OUT.svg; --from and\n"
              "--to draw only that window; --steps draws a column per line\n"
              "instead, the window's lines (the first ones by default) in\n"
              "trace order, with each overtake marked"},
    UsageLine{"replay", Verb::replay, replay_options, Words::numbers_and_file,
              "write PAGE.html, one page that replays the run line by line in\n"
              "a browser, offline: the buffer's slots and count, each worker's\n"
              "state and items, the line; step, play, seek, jump to a worker's\n"
              "next line; --from and --to replay only that window (at most\n"
              "20000 lines)"},
    UsageLine{"export", Verb::export_trace, export_options, Words::numbers_and_file,
              "write the run in the Trace Event format (JSON) that Perfetto,\n"
              "chrome://tracing and speedscope open: a track per worker and\n"
              "the buffer's count; --format speedscope writes speedscope's\n"
              "own format, a profile per worker and a colour per state;\n"
              "--from and --to export only that window"},
    UsageLine{"run", Verb::run, run_options, Words::run_numbers,
              "run test-pellmar with NUMBERS, check its trace as it comes, and\n"
              "print the summary and then the verdict (on standard error when\n"
              "an output is \"-\"); -o keeps the trace, --plot and --export\n"
              "write the picture and the export; shows progress while\n"
              "standard error is a terminal; --live reads test-pellmar's\n"
              "lines as they are written, through a terminal, --no-live in\n"
              "blocks, through a pipe (by default live when the numbers allow\n"
              "at most 1000 lines a second); --monitor builds test-pellmar of\n"
              "a monitor of one's own (.c, .cpp, .o or .a) first; --runs N\n"
              "runs it N times and says how many of the traces failed the\n"
              "check (the first failure's verdict, each run's time)"},
    UsageLine{"ideal", Verb::ideal, ideal_options, Words::ideal_numbers,
              "write the trace that NUMBERS give on a machine where locks and\n"
              "wake-ups cost nothing and every sleep lasts what was drawn"},
    UsageLine{"sweep", Verb::sweep, sweep_options, Words::sweep_numbers,
              "run test-pellmar K times (default 3) for each value of the one\n"
              "number given as a comma list (10 1,2,4 4 2000 2 2), and print a\n"
              "row per value; --json prints every run, --plot draws the chart,\n"
              "-o keeps the traces in DIR; --commands prints one shell command\n"
              "a run for a batch system instead, --traces DIR reads what they\n"
              "wrote"},
    UsageLine{"sweep", Verb::sweep, sweep_commands_options, Words::sweep_numbers, ""},
    UsageLine{"sweep", Verb::sweep, sweep_traces_options, Words::sweep_numbers, ""},
};

}  // namespace

std::span<const UsageLine> usage_table()
{
    // The span views the static table without copying it, so it stays valid for as long as the
    // program runs.
    return table;
}

// Brackets go on last, around spelling and placeholder together: `from` gives "[--from MS]",
// `partial` gives "[--partial]", and the required --commands stays bare.
std::string option_item(const OptionSpec &option)
{
    std::string item(option.spelling);
    if (!option.placeholder.empty()) {
        item += " ";
        item += option.placeholder;
    }
    return option.required ? item : "[" + item + "]";
}

std::optional<Verb> verb_named(const std::string &word)
{
    // The match is exact and case-sensitive. Sweep's rows all give the same Verb, so the first hit
    // is enough.
    for (const UsageLine &line : table) {
        if (word == line.name) {
            return line.verb;
        }
    }
    return std::nullopt;
}

// The verb's first usage line; every verb has one.
const UsageLine &first_line(Verb verb)
{
    // The result of find_if is dereferenced directly, which relies on the table holding a row for
    // each Verb passed in.
    return *std::find_if(table.begin(), table.end(),
                         [verb](const UsageLine &line) { return line.verb == verb; });
}

// The option `word` of any usage line of `verb`; nullptr if it has none.
const OptionSpec *option_named(Verb verb, const std::string &word)
{
    // The search goes on through all rows of the verb because sweep spreads its options over
    // three: --commands is only in the second and --traces only in the third. The returned pointer
    // refers to static data, so callers need not copy the spec.
    for (const UsageLine &line : table) {
        for (const OptionSpec &option : line.options) {
            if (line.verb == verb && word == option.spelling) {
                // The first match wins, so sweep's -o comes from its first row, with `required`
                // false; whether an option is required across the whole verb is for needed() to
                // answer.
                return &option;
            }
        }
    }
    return nullptr;
}

// Needed: bare on every usage line of the verb. Sweep's usage lines differ
// in what they need, which its own check judges.
bool needed(Verb verb, std::string_view spelling)
{
    // Rows of other verbs pass at once, so only the verb's own rows decide. For plot, -o is
    // required in its single row, giving true; for run it is optional, giving false. For sweep,
    // --commands gives false because the first and third rows lack it.
    return std::all_of(table.begin(), table.end(), [verb, spelling](const UsageLine &line) {
        return line.verb != verb ||
               std::any_of(line.options.begin(), line.options.end(), [spelling](const OptionSpec &option) {
                   // Both halves must hold for the same entry: an option that is listed but
                   // optional fails its row, just as one that is absent does.
                   return option.spelling == spelling && option.required;
               });
    });
}

}  // namespace pellmar::tool
