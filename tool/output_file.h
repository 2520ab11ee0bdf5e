// SPDX-License-Identifier: MIT
// An output that appears whole or not at all: written to a temporary file
// beside its destination and renamed into place by commit(), so that a run
// found invalid, or a failed write, leaves nothing behind. Standard output
// ("-"), devices, pipes and symbolic links are spooled to an unnamed file
// and copied out by commit(), so they never get half a document either.
#ifndef PELLMAR_TOOL_OUTPUT_FILE_H
#define PELLMAR_TOOL_OUTPUT_FILE_H

#include "trace/failure.h"

#include <cstdio>
#include <string>

namespace pellmar_trace {

class OutputFile {
public:
    // `path` is a file name, or "-" for standard output.
    explicit OutputFile(std::string path);
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;
    ~OutputFile();  // discards what was not committed

    // Creates the temporary file.
    MaybeFailure open();

    // The stream to write to; valid after a successful open().
    std::FILE *stream() const { return stream_; }

    // Puts the output in place; what failed, when writing did.
    MaybeFailure commit();

    // Removes the temporary file.
    void discard();

private:
    static bool replaceable(const std::string &path);
    MaybeFailure fail(const std::string &what, int error_number);
    MaybeFailure copy_spool();
    std::string shown_name() const;

    std::string path_;
    std::string temporary_path_;  // empty for the unnamed spool
    std::FILE *stream_ = nullptr;
};

}  // namespace pellmar_trace

#endif
