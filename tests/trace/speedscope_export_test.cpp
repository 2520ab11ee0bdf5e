// SPDX-License-Identifier: MIT
// speedscope's format, spooled: the document must not depend on how the
// stretches were kept, whether every worker's fit in its one block in
// memory or went through the spool file many times over; a spool that
// cannot be written fails the export; a run of summed-up workers is one
// profile named for its ids.
#include "trace/speedscope_export.h"
#include "support/synthetic_trace.h"
#include "trace/trace_check.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

namespace {

using pellmar::trace::MaybeFailure;
using pellmar::trace::RunConfig;
using pellmar::trace::SpeedscopeExporter;
using pellmar::trace::TimeWindow;

struct FileCloser {
    void operator()(std::FILE *file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

struct Exported {
    std::string document;
    MaybeFailure failed;
    off_t spool_bytes = 0;  // how much went through the spool file
};

// Exports `trace` with `block_slices` slices to a spool block, spooling to
// `spool_fd`, or to a fresh temporary file when it is -1.
Exported export_trace(const std::string &trace, std::optional<RunConfig> config, TimeWindow window,
                      std::size_t block_slices, bool cut_short = false, int spool_fd = -1)
{
    char *text = nullptr;
    std::size_t size = 0;
    File out(open_memstream(&text, &size));
    File spool(spool_fd < 0 ? std::tmpfile() : nullptr);
    if (!out || (spool_fd < 0 && !spool)) {
        ADD_FAILURE() << "cannot open the export's files";
        return {};
    }
    const int fd = spool ? fileno(spool.get()) : spool_fd;
    Exported exported;
    {
        SpeedscopeExporter exporter(out.get(), config, window, fd, "the test's spool", block_slices);
        EXPECT_TRUE(pellmar::trace::read_trace(trace, config, cut_short, exporter).ok);
        exported.failed = exporter.finish();
    }
    struct stat spool_status {};
    if (fstat(fd, &spool_status) == 0) {
        exported.spool_bytes = spool_status.st_size;
    }
    out.reset();
    exported.document.assign(text, size);
    std::free(text);  // NOLINT(cppcoreguidelines-no-malloc): open_memstream's buffer
    return exported;
}

// A block large enough for every slice of any worker of these traces: the
// stretches never leave memory.
constexpr std::size_t whole_worker_block = 1 << 14;

struct SpoolCase {
    const char *name;
    RunConfig run;
    bool with_numbers;
    TimeWindow window;
    std::size_t cut_at_line;  // 0: the whole trace
};

// Named in test names and failures by its name, not its bytes.
void PrintTo(const SpoolCase &c, std::ostream *out)
{
    *out << c.name;
}

class TraceLibrarySpooledSpeedscope : public testing::TestWithParam<SpoolCase> {};

// Cuts `trace` after `lines` lines, the last one without its line feed.
std::string first_lines(const std::string &trace, std::size_t lines)
{
    std::size_t at = 0;
    for (std::size_t line = 0; line < lines && at != std::string::npos; ++line) {
        at = trace.find('\n', at + 1);
    }
    return at == std::string::npos ? trace : trace.substr(0, at - 3);
}

TEST_P(TraceLibrarySpooledSpeedscope, WritesTheSameDocumentAsWhenEveryStretchStaysInMemory)
{
    const SpoolCase &c = GetParam();
    std::string trace = pellmar_test::synthetic_trace(c.run);
    if (c.cut_at_line > 0) {
        trace = first_lines(trace, c.cut_at_line);
    }
    const std::optional<RunConfig> config = c.with_numbers ? std::optional(c.run) : std::nullopt;
    const bool cut_short = c.cut_at_line > 0;
    const Exported in_memory = export_trace(trace, config, c.window, whole_worker_block, cut_short);
    ASSERT_FALSE(in_memory.failed) << in_memory.failed->message;
    ASSERT_EQ(in_memory.spool_bytes, 0) << "the reference went through the spool";
    ASSERT_NE(in_memory.document.find("\"events\": [\n{\"type\": \"O\""), std::string::npos);
    for (const std::size_t block_slices : {std::size_t{1}, std::size_t{3}, std::size_t{64}}) {
        const Exported spooled = export_trace(trace, config, c.window, block_slices, cut_short);
        ASSERT_FALSE(spooled.failed) << spooled.failed->message;
        // Every worker has far more slices than a block: each chain is many blocks long.
        EXPECT_GT(spooled.spool_bytes, 0) << block_slices << " slices a block";
        EXPECT_EQ(spooled.document, in_memory.document) << block_slices << " slices a block";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Traces, TraceLibrarySpooledSpeedscope,
    testing::Values(SpoolCase{"many_workers", {10, 7, 13, 4000, 1, 1}, true, {}, 0},
                    SpoolCase{"without_numbers", {10, 7, 13, 4000, 1, 1}, false, {}, 0},
                    // Consumers wait across many items: the window cuts stretches at both edges.
                    SpoolCase{"window_cutting_stretches", {10, 7, 13, 4000, 1, 1}, true, {1001, 6003}, 0},
                    SpoolCase{"window_from_only", {10, 5, 3, 3000, 1, 50}, true, {4321, std::nullopt}, 0},
                    SpoolCase{"cut_short", {10, 7, 13, 4000, 1, 1}, true, {}, 9001}),
    [](const testing::TestParamInfo<SpoolCase> &param_info) { return std::string(param_info.param.name); });

TEST(TraceLibrarySpooledSpeedscopeFailure, AFailedSpoolWriteFailsTheExportAndWritesNothing)
{
    const int read_only = open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(read_only, 0);
    const RunConfig run{10, 2, 2, 100, 1, 1};
    const Exported exported = export_trace(pellmar_test::synthetic_trace(run), run, {}, 1, false, read_only);
    close(read_only);
    ASSERT_TRUE(exported.failed) << "a spool that took no write was taken for a good one";
    EXPECT_EQ(exported.failed->message, "cannot write the test's spool: Bad file descriptor");
    EXPECT_EQ(exported.document, "");
}

// The consumers of the numbers that the trace never shows are one stretch
// for each run of ids, and so one profile, named as the Trace Event
// export names its thread.
TEST(TraceLibrarySpeedscopeProfileNames, ARunOfSummedUpWorkersIsNamedForItsIds)
{
    const RunConfig run{1, 1, 10000000, 1, 1, 1};
    const Exported exported = export_trace(pellmar_test::synthetic_trace(run), run, {}, 64);
    ASSERT_FALSE(exported.failed);
    const std::string &document = exported.document;
    EXPECT_NE(document.find("\"name\": \"producer 0\""), std::string::npos) << document;
    EXPECT_NE(document.find("\"name\": \"consumer 0\""), std::string::npos) << document;
    EXPECT_NE(document.find("\"name\": \"consumers 1-9999999\""), std::string::npos) << document;
    EXPECT_EQ(document.find("\"name\": \"consumer 1\""), std::string::npos) << document;
    EXPECT_LT(document.size(), 4096U);
}

// A clock set back before the run's start gives lines below 0: their
// times are kept, not clamped to 0, where every event would have no length.
TEST(TraceLibrarySpeedscopeTimes, TimesBelowZeroAreKept)
{
    const std::string trace =
        "at time -1000 producer 0 produced item\n"
        "at time -1000 producer 0 adding item, count now 1\n"
        "at time -990 consumer 0 removing item, count now 0\n"
        "at time -980 consumer 0 consumed item\n";
    const Exported exported = export_trace(trace, std::nullopt, {}, 64);
    ASSERT_FALSE(exported.failed);
    const std::string &document = exported.document;
    EXPECT_NE(document.find("\"startValue\": -1000"), std::string::npos) << document;
    EXPECT_NE(document.find("{\"type\": \"O\", \"frame\": 4, \"at\": -990}"), std::string::npos) << document;
    EXPECT_NE(document.find("{\"type\": \"C\", \"frame\": 4, \"at\": -980}"), std::string::npos) << document;
}

// A window that holds nothing of a worker (here, one instant, which no
// stretch fills) still gives every worker its profile, empty, as the Trace
// Event export names every worker's thread: a viewer is never handed a
// document without a profile.
TEST(TraceLibrarySpeedscopeProfileNames, AWindowWithoutAStretchGivesEveryWorkerAnEmptyProfile)
{
    const std::string trace =
        "at time 2 producer 0 produced item\n"
        "at time 2 producer 0 adding item, count now 1\n"
        "at time 3 consumer 0 removing item, count now 0\n"
        "at time 5 consumer 0 consumed item\n";
    TimeWindow instant;
    instant.from_ms = 1;
    instant.to_ms = 1;
    const Exported exported = export_trace(trace, std::nullopt, instant, 64);
    ASSERT_FALSE(exported.failed);
    const std::string &document = exported.document;
    for (const char *profile : {"producer 0", "consumer 0"}) {
        EXPECT_NE(document.find(
                      std::string("{\"type\": \"evented\", \"name\": \"") + profile +
                      "\", \"unit\": \"milliseconds\", \"startValue\": 1, \"endValue\": 1, \"events\": []}"),
                  std::string::npos)
            << document;
    }
}

}  // namespace
