// SPDX-License-Identifier: MIT
#include "explore/front_end/monitor_batch.h"

#include "common/processors.h"
#include "common/shell_word.h"
#include "explore/common/complaint.h"
#include "explore/common/json.h"
#include "explore/common/monotonic_clock.h"
#include "explore/common/record_lines.h"
#include "system/monitor_sources.h"
#include "system/tool_run.h"
#include "explore/front_end/grade_table.h"
#include "explore/front_end/monitor_build.h"
#include "explore/front_end/monitor_record.h"
#include "explore/front_end/text_aside.h"
#include "system/child_process.h"
#include "system/output_file.h"
#include "system/private_directory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace pellmar::explore {

namespace {

using Monitor = std::vector<std::string>;  // its files

// The status for a request that could not be carried out, kept apart from 1, which report() gives
// when a monitor did not pass.
constexpr int usage_status = 2;

// A run that outlives its --time-limit by this much has not been able to
// stop itself (a compiler that hangs): it is killed, out of time.
constexpr int64_t stop_grace_ms = 30000;

// Returns the status as well as complaining, so that a caller can leave with `return say(...)`.
int say(const std::string &words)
{
    complain(words);
    return usage_status;
}

// The monitors in a directory, by name: each monitor file, and each
// subdirectory with monitor files, a monitor of them; hidden names and
// other files are left out.
std::string monitors_in(const std::filesystem::path &directory, bool nested, std::vector<Monitor> &monitors)
{
    std::error_code error;
    std::vector<std::filesystem::path> names;
    for (const auto &entry : std::filesystem::directory_iterator(directory, error)) {
        if (!entry.path().filename().string().starts_with('.')) {
            names.push_back(entry.path());
        }
    }
    // A directory that cannot be opened gives an iterator already at its end, so the loop above
    // runs no time and the failure shows only here.
    if (error) {
        return "cannot read the directory " + directory.string() + ": " + error.message();
    }
    // A directory is read in no set order; sorting keeps the order of the monitors, and so of
    // their lines and records, the same from run to run.
    std::sort(names.begin(), names.end());
    Monitor files;
    for (const std::filesystem::path &name : names) {
        // `nested` stops the descent after one level: inside a subdirectory, a further directory
        // fails both branches and is left out. If a.c, x.c and y.c are monitor files, d with a.c
        // and b/ holding x.c and y.c gives two monitors, {d/a.c} and {d/b/x.c, d/b/y.c}.
        if (std::filesystem::is_directory(name, error) && !nested) {
            std::vector<Monitor> inner;
            if (std::string why = monitors_in(name, true, inner); !why.empty()) {
                return why;
            }
            // The inner call gave a monitor for each file; they are joined into one here, and a
            // subdirectory without monitor files adds none.
            Monitor merged;
            for (const Monitor &one : inner) {
                merged.insert(merged.end(), one.begin(), one.end());
            }
            if (!merged.empty()) {
                monitors.push_back(merged);
            }
        } else if (pellmar::system::is_monitor_file_name(name.string()) && !std::filesystem::is_directory(name, error)) {
            monitors.push_back({name.string()});
        }
    }
    return {};
}

// An operand that is no directory is taken as a monitor of one file whatever its name, even when
// it is not there: that comes out in the monitor's own run. `operands` must hold at least one, as
// the last line names the first.
std::string monitors_of(const std::vector<std::string> &operands, std::vector<Monitor> &monitors)
{
    for (const std::string &operand : operands) {
        std::error_code error;
        if (!std::filesystem::is_directory(operand, error)) {
            monitors.push_back({operand});
        } else if (std::string why = monitors_in(operand, false, monitors); !why.empty()) {
            return why;
        }
    }
    return monitors.empty() ? "no monitor file in " + operands.front() : std::string();
}

// The options that each monitor's own run takes over.
std::vector<std::string> run_arguments(const ExploreOptions &options)
{
    const ExploreRange &range = options.range;
    std::vector<std::string> words{"--producers", std::to_string(range.largest_producers),
                                   "--consumers", std::to_string(range.largest_consumers),
                                   "--capacity",  std::to_string(range.largest_capacity)};
    // A number of 0 stands for an option without a value: "--thorough" with 0 adds one word,
    // "--items" with 3 adds two.
    const auto add = [&](bool given, const char *option, int32_t number) {
        if (given) {
            words.emplace_back(option);
            if (number > 0) {
                words.push_back(std::to_string(number));
            }
        }
    };
    add(range.largest_items > 0, "--items", range.largest_items);
    add(range.thorough, "--thorough", 0);
    add(options.discipline, "--discipline", 0);
    add(options.all, "--all", 0);
    add(options.time_limit_s > 0, "--time-limit", options.time_limit_s);
    add(options.hang_bound_s != default_hang_bound, "--hang-bound", options.hang_bound_s);
    return words;
}

// The path holds a slash, so a shell that reads the printed commands runs this file and does not
// search PATH for the name.
std::string own_program()
{
    return pellmar::system::own_directory() + "/pellmar-explore";
}

// A record's file name under --commands' directory: the monitor's last
// name, made unique among the others.
std::string record_name(const Monitor &monitor, std::set<std::string> &taken)
{
    const std::string base = std::filesystem::path(monitor_name(monitor)).filename().string();
    std::string name = base + ".json";
    // insert() both tests a name and claims it, so the loop ends with `name` already taken. Two
    // monitors whose last name is buf.c get buf.c.json and buf.c-2.json.
    for (int number = 2; !taken.insert(name).second; ++number) {
        name = base + "-" + std::to_string(number) + ".json";
    }
    return name;
}

int print_commands(const ExploreOptions &options, const std::vector<Monitor> &monitors)
{
    const std::string program = own_program();
    const std::string &directory = options.commands_directory;
    // Tested before the directory is made, so that a refusal here leaves nothing behind.
    for (const std::string *word : {&directory, &program}) {
        if (!pellmar::common::shell_can_carry(*word)) {
            return say("cannot write shell commands for " + *word +
                       ": it holds a control character, which a line of shell cannot carry");
        }
    }
    // A directory already there is used as it is; only the last part of the path is made, so its
    // parent must exist.
    if (mkdir(directory.c_str(), 0777) != 0 && errno != EEXIST) {
        return say(pellmar::system::system_failure("cannot make " + directory, errno).message);
    }
    // Shared by all the lines, since runs started side by side must not write the same record.
    std::set<std::string> taken;
    for (const Monitor &monitor : monitors) {
        std::string line = pellmar::common::shell_quoted(program);
        for (const std::string &word : run_arguments(options)) {
            line += " " + pellmar::common::shell_word(word);
        }
        line +=
            " --json " + pellmar::common::shell_quoted(directory + "/" + record_name(monitor, taken)) + " --";
        for (const std::string &file : monitor) {
            if (!pellmar::common::shell_can_carry(file)) {
                return say("cannot write a shell command for " + file +
                           ": it holds a control character, which a line of shell cannot carry");
            }
            line += " " + pellmar::common::shell_quoted(file);
        }
        // The run's result is in its --json record, so its standard output is dropped; its
        // standard error still reaches the user.
        std::printf("%s > /dev/null\n", line.c_str());
    }
    // printf may only fill a buffer, so a full disk or a closed pipe can first show at the flush.
    return std::fflush(stdout) == 0 ? 0 : say("cannot write the commands to standard output");
}

// One monitor's run, in a pellmar-explore of its own.
struct Job {
    // The monitor's place in Batch's monitors_ and records_, and the stem of its files in the
    // scratch directory.
    std::size_t index = 0;
    pellmar::system::ChildProcess child;
    std::optional<pellmar::system::ChildStopper> stopper;  // once started
    int64_t started_ms = 0;
    // Set once the run is overdue and never cleared; finish() then reports it out of time.
    bool killed = false;
};

// The last thing the run complained of: why it has no record.
std::string complaint_in(const std::string &output)
{
    // The search is from the end, so the last complaint wins. In "x\npellmar-explore: no file\n"
    // the opening is at 2 and the line feed at 26; less the opening's 17 characters, 7 are left:
    // "no file".
    const std::string opening = "pellmar-explore: ";
    const std::size_t at = output.rfind(opening);
    if (at == std::string::npos) {
        return "its run wrote no record";
    }
    const std::size_t end = output.find('\n', at);
    return output.substr(at + opening.size(),
                         end == std::string::npos ? std::string::npos : end - at - opening.size());
}

// Runs the monitors as child processes and gathers their records. run() has start() fill free
// places, polls the children, has finish() turn each ended one into a record, and print_done()
// show what is ready. A monitor is known throughout by its index, which ties its job, its files
// and its record together.
class Batch {
public:
    Batch(const ExploreOptions &options, std::vector<Monitor> monitors, std::string scratch)
        : options_(options),
          monitors_(std::move(monitors)),
          scratch_(std::move(scratch)),
          records_(monitors_.size())
    {
    }

    // Every monitor's record, or the signal that stopped the batch.
    int run();
    // Every slot is filled only when run() has returned 0; after a signal, the monitors not yet
    // started have none.
    const std::vector<std::optional<Json>> &records() const { return records_; }

private:
    // Returns "" once the child is running, else why it is not; no job is kept then, and the
    // caller must fill the record.
    std::string start(std::size_t index);
    void finish(Job &job, int status);
    void print_done();
    std::string part_path(std::size_t index, const char *what) const
    {
        return scratch_ + "/" + std::to_string(index) + what;
    }

    // A reference, so the options must outlive the batch.
    const ExploreOptions &options_;
    std::vector<Monitor> monitors_;
    std::string scratch_;
    // Must stay declared after monitors_: members are initialised in that order, and the
    // constructor takes this size from monitors_. An empty slot is a monitor not yet done.
    std::vector<std::optional<Json>> records_;
    // Held by pointer so that a job, whose stopper was made from its child, keeps its address
    // while the vector grows and shrinks.
    std::vector<std::unique_ptr<Job>> jobs_;
    // How many records have been printed, which is also the index of the next to print.
    std::size_t printed_ = 0;
};

std::string Batch::start(std::size_t index)
{
    std::vector<std::string> arguments = run_arguments(options_);
    arguments.insert(arguments.end(), {"--json", part_path(index, ".json"), "--"});
    arguments.insert(arguments.end(), monitors_[index].begin(), monitors_[index].end());
    const std::string output_path = part_path(index, ".out");
    const pellmar::system::FileDescriptor output = pellmar::system::FileDescriptor::owned(
        open(output_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!output.valid()) {
        return pellmar::system::system_failure("cannot make " + output_path, errno).message;
    }
    auto job = std::make_unique<Job>();
    job->index = index;
    job->started_ms = monotonic_ms();
    if (auto failed = job->child.start(own_program(), arguments, {output.get(), output.get(), false})) {
        return failed->message;
    }
    job->stopper.emplace(job->child);
    // Only a child that has started gets here, so run() never polls one that has not; a job that
    // failed is freed on return.
    jobs_.push_back(std::move(job));
    return {};
}

void Batch::finish(Job &job, int status)
{
    const std::size_t index = job.index;
    const double seconds = static_cast<double>(monotonic_ms() - job.started_ms) / 1000.0;
    std::string why;
    std::optional<Json> record = parse_json(file_text(part_path(index, ".json")), why);
    // Tested first: an overdue run counts as out of time even if it left a record that can be
    // read.
    if (job.killed) {
        record = monitor_record(options_, monitors_[index],
                                ended_part("out of time", out_of_time_status, "",
                                           "not decided within " + std::to_string(options_.time_limit_s) +
                                               " s: its run did not stop, and was killed"),
                                seconds);
    } else if (!record || (*record)["format"].string_or("") != record_format) {
        // No record to use: the run ended before it wrote one, or the text does not parse or is of
        // another format. The error is made from its last complaint and the way it ended.
        const std::string words = complaint_in(file_text(part_path(index, ".out")));
        record = monitor_record(
            options_, monitors_[index],
            ended_part("error", usage_status, "", words + " (its run " + pellmar::system::how_it_ended(status) + ")"),
            seconds);
    }
    records_[index] = record;
}

// A line for each monitor as soon as it and every one before it is done,
// so that the lines come in the monitors' order whatever order they end in.
void Batch::print_done()
{
    // Stops at the first empty slot. If monitor 2 of 0, 1 and 2 ends first, nothing is printed;
    // when 0 ends, its line is; when 1 ends, those of 1 and 2 are.
    for (; printed_ < records_.size() && records_[printed_]; ++printed_) {
        std::fputs(grade_line(*records_[printed_]).c_str(), stdout);
        std::fflush(stdout);
    }
}

int Batch::run()
{
    const std::size_t processors = static_cast<std::size_t>(pellmar::common::usable_processors());
    // Must not be 0, as it divides below; explore_each() refuses an empty list of monitors. With 8
    // processors and 3 monitors, 3 run at once with 2 searches each; with 4 and 10, 4 run with 1
    // each.
    const std::size_t at_once = std::min(processors, monitors_.size());
    // Each run searches its configurations on its share of the processors.
    setenv(searches_variable, std::to_string(std::max<std::size_t>(1, processors / at_once)).c_str(),
           1);  // NOLINT(concurrency-mt-unsafe): one thread
    std::size_t next = 0;
    int stop_signal = 0;
    while (next < monitors_.size() || !jobs_.empty()) {
        while (jobs_.size() < at_once && next < monitors_.size() && stop_signal == 0) {
            // A run that cannot start becomes an error record at once, and the batch goes on with
            // the next monitor.
            if (const std::string why = start(next); !why.empty()) {
                records_[next] =
                    monitor_record(options_, monitors_[next], ended_part("error", 2, "", why), 0);
            }
            ++next;
        }
        for (auto job = jobs_.begin(); job != jobs_.end();) {
            int status = 0;
            if ((*job)->child.ended(status)) {
                // Before the erase, which destroys the job; erase() gives the next job, so this
                // path does not advance the iterator.
                finish(**job, status);
                job = jobs_.erase(job);
                continue;
            }
            // No limit, no overdue run. A limit of 60 s gives 60 * 1000 + 30000 = 90000 ms,
            // reckoned in 64 bits so that a large limit does not overflow.
            const bool overdue =
                options_.time_limit_s > 0 &&
                monotonic_ms() - (*job)->started_ms > options_.time_limit_s * int64_t{1000} + stop_grace_ms;
            // Asked to end as a signal would (it removes its private
            // directory then), and killed if it does not within seconds.
            (*job)->stopper->stop_if_asked(stop_signal, overdue);
            (*job)->killed = (*job)->killed || overdue;
            ++job;
        }
        print_done();
        // The first signal is kept and later ones do not replace it. Moving `next` to the end
        // starts no more monitors, while the loop goes on until the running children, told of the
        // signal on the next round, have ended.
        stop_signal = stop_signal != 0 ? stop_signal : pellmar::system::stop_signal_come();
        next = stop_signal != 0 ? monitors_.size() : next;
        // The children are polled every 50 ms: an end is noticed that much late at most, and the
        // wait costs next to no processor time.
        const timespec tick{0, 50'000'000};
        nanosleep(&tick, nullptr);
    }
    // Negative, to stay apart from the exit statuses 0, 1 and 2: SIGINT, which is 2, comes back as
    // -2.
    return -stop_signal;
}

// The records' table, and the JSON and JUnit the options ask for.
int report(const ExploreOptions &options, const std::vector<Json> &records, bool table, TextAside &aside)
{
    std::string lines;
    for (const Json &record : records) {
        lines += record.dump() + "\n";
    }
    if (!options.junit_path.empty()) {
        if (const std::string why = write_record(options.junit_path, grade_junit(records, options.all));
            !why.empty()) {
            return say(why);
        }
    }
    if (table) {
        std::fputs((options.csv ? grade_csv(records) : grade_table(records)).c_str(), stdout);
    }
    // Table text still in the buffer has to be out before restore(), or it could end up among the
    // JSON records when these go to standard output.
    if (std::fflush(stdout) != 0) {
        return say("cannot write the table to standard output");
    }
    aside.restore();
    if (!options.json_path.empty()) {
        if (const std::string why = write_record(options.json_path, lines); !why.empty()) {
            return say(why);
        }
    }
    // Without records this is 0, as all_of holds for an empty list.
    return std::all_of(records.begin(), records.end(), [](const Json &record) { return passed(record); }) ? 0
                                                                                                          : 1;
}

}  // namespace

int explore_each(const ExploreOptions &options)
{
    std::vector<Monitor> monitors;
    if (const std::string why = monitors_of(options.monitor_files, monitors); !why.empty()) {
        return say(why);
    }
    if (!options.commands_directory.empty()) {
        return print_commands(options, monitors);
    }
    // Checked before the first run, so that a long batch does not end with nowhere to write its
    // results.
    for (const std::string *output : {&options.json_path, &options.junit_path}) {
        if (!output->empty()) {
            if (auto failed = pellmar::system::check_output(*output)) {
                return say(failed->message);
            }
        }
    }
    // Before the scratch directory is made: a signal from here on waits for run() to see it, and
    // the directory can still be removed.
    pellmar::system::hold_stop_signals();
    pellmar::system::PrivateDirectory scratch;
    if (auto failed = scratch.make("pellmar-explore-each")) {
        return say(failed->message);
    }
    Batch batch(options, monitors, scratch.path());
    // Before run(), which already prints a line for each monitor.
    TextAside aside(options.json_path == "-");
    int status = batch.run();
    if (status == 0) {  // every monitor has its record
        std::vector<Json> records;
        for (const std::optional<Json> &record : batch.records()) {
            records.push_back(*record);
        }
        std::printf("\n");
        status = report(options, records, true, aside);
    }
    // Removed by hand before the held signal may end the process, since a process that a signal
    // ends runs no destructors.
    scratch.remove();
    if (status < 0) {
        pellmar::system::end_by_held_signal(-status);
    }
    return status;
}

// Here monitor_files names files of records, not monitors. All are read before anything is
// reported, so one bad file refuses the whole merge.
int merge_results(const ExploreOptions &options)
{
    std::vector<Json> records;
    for (const std::string &path : options.monitor_files) {
        std::string why;
        const std::optional<std::vector<Json>> read = parse_json_records(file_text(path), why);
        if (!read) {
            return say(path + ": not JSON records: " + why);
        }
        for (const Json &record : *read) {
            // Only this very version is taken; a record of another is refused, not converted.
            if (record["format"].string_or("") != record_format ||
                record["version"].number_or(0) != record_version) {
                return say(path + ": not a record of pellmar-explore --json, version " +
                           std::to_string(record_version));
            }
            // Records keep the order of the files and of the lines in them, and one that comes
            // twice is counted twice.
            records.push_back(record);
        }
    }
    TextAside aside(options.json_path == "-");
    return report(options, records, true, aside);
}

}  // namespace pellmar::explore
