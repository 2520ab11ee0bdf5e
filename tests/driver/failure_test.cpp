// SPDX-License-Identifier: MIT
// How the program fails: threads that cannot start, arrays that cannot be
// allocated, and a trace that cannot be written.
#include "support/program.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <string>

namespace {

using pellmar::trace::RunConfig;
using pellmar_test::ProcessOptions;
using pellmar_test::run_pellmar;
using pellmar_test::StdoutTarget;

// Every line written is a whole trace line.
void expect_only_trace_lines(const std::string &out)
{
    ASSERT_TRUE(out.empty() || out.back() == '\n') << "the trace ends inside a line";
    std::size_t line_number = 0;
    for (std::size_t at = 0, end = 0; (end = out.find('\n', at)) != std::string::npos; at = end + 1) {
        ++line_number;
        EXPECT_TRUE(pellmar::trace::parse_trace_line(std::string_view(out).substr(at, end - at)))
            << "line " << line_number << ": " << out.substr(at, end - at);
    }
}

struct StartFailure {
    const char *name;
    RunConfig config;
    int threads_that_start;
    const char *role;
    bool wait_for_output;  // fail only once the trace holds unwritten lines
};

void PrintTo(const StartFailure &c, std::ostream *out)
{
    *out << c.name;
}

class TestPellmarThreadStartFailure : public ::testing::TestWithParam<StartFailure> {};

TEST_P(TestPellmarThreadStartFailure, EndsWithStatusOneAndOneLineNamingIt)
{
    const StartFailure c = GetParam();
    ProcessOptions options;
    options.extra_environment = {std::string("LD_PRELOAD=") + THREAD_START_FAILURE_LIBRARY,
                                 "PELLMAR_TEST_THREADS_THAT_START=" + std::to_string(c.threads_that_start)};
    if (c.wait_for_output) {
        options.extra_environment.emplace_back("PELLMAR_TEST_FAIL_AFTER_OUTPUT=1");
    }
    // A dynamically linked ASan runtime wants to come first; the preloaded
    // library goes before it and passes calls on, which is safe here.
    const char *asan_options = std::getenv("ASAN_OPTIONS");  // NOLINT(concurrency-mt-unsafe)
    options.extra_environment.push_back(std::string("ASAN_OPTIONS=") + (asan_options ? asan_options : "") +
                                        ":verify_asan_link_order=0");
    const auto result = run_pellmar(pellmar_test::arguments_of(c.config), options);
    ASSERT_TRUE(result.exited_with(1)) << describe(result);
    EXPECT_EQ(result.err, std::string("test-pellmar: cannot start ") + c.role +
                              " thread: Resource temporarily unavailable\n");
    expect_only_trace_lines(result.out);
    if (c.wait_for_output) {
        EXPECT_FALSE(result.out.empty()) << "the lines the trace held were not flushed";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, TestPellmarThreadStartFailure,
    ::testing::Values(StartFailure{"FirstProducer", {1, 3, 3, 10, 1, 1}, 0, "producer", false},
                      StartFailure{"ThirdProducer", {1, 5, 3, 10, 1, 1}, 2, "producer", false},
                      // the producers are blocked on a full buffer when the consumer fails
                      StartFailure{
                          "FirstConsumerWithProducersBlocked", {1, 2, 1, 10, 1, 1}, 2, "consumer", true},
                      StartFailure{"LastConsumer", {2, 2, 4, 50, 1, 1}, 5, "consumer", true}),
    [](const auto &case_info) { return std::string(case_info.param.name); });

TEST(TestPellmarAllocationFailure, IdArraysTooLargeEndWithStatusOneAndOneLine)
{
    if (pellmar_test::built_with_sanitizer) {
        GTEST_SKIP() << "a sanitizer cannot run under an address-space limit";
    }
    ProcessOptions options;
    options.address_space_limit = rlim_t{1} << 30;  // 1 GiB; the ids alone need 8 GiB
    const auto result = run_pellmar({"1", "2147483647", "1", "1", "1", "1"}, options);
    ASSERT_TRUE(result.exited_with(1)) << describe(result);
    EXPECT_EQ(result.err, "test-pellmar: cannot allocate producer ids: Cannot allocate memory\n");
    EXPECT_EQ(result.out, "");
}

struct WriteFailure {
    const char *name;
    RunConfig config;
    StdoutTarget target;
    const char *reason;
};

void PrintTo(const WriteFailure &c, std::ostream *out)
{
    *out << c.name;
}

class TestPellmarTraceWriteFailure : public ::testing::TestWithParam<WriteFailure> {};

TEST_P(TestPellmarTraceWriteFailure, RunEndsWithStatusOneAndSaysWhy)
{
    const WriteFailure c = GetParam();
    ProcessOptions options;
    options.stdout_target = c.target;
    options.stdout_path = "/dev/full";
    const auto result = run_pellmar(pellmar_test::arguments_of(c.config), options);
    ASSERT_TRUE(result.exited_with(1)) << describe(result);
    EXPECT_EQ(result.err, std::string("test-pellmar: write error: ") + c.reason + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Table, TestPellmarTraceWriteFailure,
    ::testing::Values(
        // a few lines: they stay buffered, and fail at the final flush
        WriteFailure{"DevFullAtTheEnd", {1, 1, 1, 3, 1, 1}, StdoutTarget::file, "No space left on device"},
        // far more than a buffer's worth: writes fail during the run
        WriteFailure{
            "DevFullDuringTheRun", {10, 4, 4, 2000, 1, 1}, StdoutTarget::file, "No space left on device"},
        WriteFailure{"StdoutClosed", {1, 1, 1, 3, 1, 1}, StdoutTarget::closed, "Bad file descriptor"}),
    [](const auto &case_info) { return std::string(case_info.param.name); });

TEST(TestPellmarTraceWriteFailure, ClosedPipeEndsTheProcessBySigpipe)
{
    ProcessOptions options;
    options.stdout_target = StdoutTarget::broken_pipe;
    const auto result = run_pellmar({"10", "4", "4", "2000", "1", "1"}, options);
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.signal, SIGPIPE) << describe(result);
}

}  // namespace
