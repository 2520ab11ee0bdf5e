// SPDX-License-Identifier: MIT
// The kept trace of pellmar-trace run: whole lines only, until the end.
#include "tool/whole_line_output.h"

#include "support/temp_dir.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

namespace {

using pellmar::tool::WholeLineOutput;

// A new file in its own temporary directory, open for writing, whose content can be read back by
// path while the descriptor is still open.
class KeptFile {
public:
    KeptFile() : path_(dir_.file("kept")), fd_(open(path_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600)) {}
    // A copy would close the same descriptor a second time.
    KeptFile(const KeptFile &) = delete;
    KeptFile &operator=(const KeptFile &) = delete;
    ~KeptFile() { close(fd_); }

    int fd() const { return fd_; }
    std::string content() const { return pellmar_test::read_file(path_); }

private:
    // The order of these members matters: they are initialised as declared, path_ from dir_ and
    // fd_ from path_.
    pellmar_test::TempDir dir_;
    std::string path_;
    int fd_;
};

// In LineSplitAcrossChunks the first chunk writes "a\n" and holds "b"; the second completes "bc\n"
// and holds "d", which only finish writes. Two lines are counted.
TEST(PellmarTraceWholeLineOutput, WritesOnlyWholeLinesUntilTheEnd)
{
    const struct {
        const char *name;
        std::vector<std::string> chunks;
        std::string before_finish;
        uint64_t lines;
        std::string after_finish;
    } cases[] = {
        {"Nothing", {}, "", 0, ""},
        {"WholeLinesInOneChunk", {"a\nb\n"}, "a\nb\n", 2, "a\nb\n"},
        {"LineSplitAcrossChunks", {"a\nb", "c\nd"}, "a\nbc\n", 2, "a\nbc\nd"},
        {"TailHeldOverSeveralChunks", {"x", "y", "z"}, "", 0, "xyz"},
        {"EmptyLines", {"\n", "\n\n"}, "\n\n\n", 3, "\n\n\n"},
        {"CutInTheMiddleOfALine", {"at time 1 producer 0 produced item\nat time 1 pro"},
         "at time 1 producer 0 produced item\n", 1, "at time 1 producer 0 produced item\nat time 1 pro"},
    };
    for (const auto &c : cases) {
        const KeptFile kept;
        WholeLineOutput output(kept.fd());
        for (const std::string &chunk : c.chunks) {
            output.write(chunk);
        }
        // Read before finish, which would add the held tail and hide a part line written too
        // early.
        EXPECT_EQ(kept.content(), c.before_finish) << c.name;
        EXPECT_EQ(output.lines(), c.lines) << c.name;
        output.finish();
        EXPECT_EQ(kept.content(), c.after_finish) << c.name;
        EXPECT_EQ(output.error(), 0) << c.name;
    }
}

TEST(PellmarTraceWholeLineOutput, AHugeTailIsWrittenThroughNotHeldWithoutBound)
{
    const KeptFile kept;
    WholeLineOutput output(kept.fd());
    // One block is within the limit, but two exceed it: with a limit of 100, a block is 51 bytes
    // and two are 102. Without a line feed, only the limit can cause the write.
    const std::string block(WholeLineOutput::max_held / 2 + 1, 'x');
    output.write(block);
    EXPECT_EQ(kept.content(), "");
    output.write(block);
    EXPECT_EQ(kept.content(), block + block);
}

TEST(PellmarTraceWholeLineOutput, AFailedWriteIsKeptAndStopsWriting)
{
    // On Linux, each write to this device fails with ENOSPC, as on a full disk.
    const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
    if (full < 0) {
        GTEST_SKIP() << "no /dev/full";
    }
    WholeLineOutput output(full);
    output.write("a\n");
    EXPECT_EQ(output.error(), ENOSPC);
    // Neither another line nor finish may clear or replace the first error.
    output.write("b\n");
    output.finish();
    EXPECT_EQ(output.error(), ENOSPC);
    close(full);
}

}  // namespace
