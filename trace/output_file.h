// SPDX-License-Identifier: MIT
// An output that appears whole or not at all: written to a temporary file
// beside its destination and renamed into place by commit(), so that a run
// found invalid, or a failed write, leaves nothing behind. Standard output
// ("-"), devices, pipes and symbolic links are spooled to an unnamed file
// and copied out by commit(), so they never get half a document either.
#ifndef PELLMAR_TRACE_OUTPUT_FILE_H
#define PELLMAR_TRACE_OUTPUT_FILE_H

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

    // Creates the temporary file. False, with error() set, when it cannot.
    bool open();

    // The stream to write to; valid after a successful open().
    std::FILE *stream() const { return stream_; }

    // Puts the output in place. False, with error() set, when writing failed.
    bool commit();

    // Removes the temporary file.
    void discard();

    // "cannot write OUT.json: No space left on device"
    const std::string &error() const { return error_; }

private:
    static bool replaceable(const std::string &path);
    bool fail(const std::string &what, int error_number);
    bool copy_spool();
    std::string shown_name() const;

    std::string path_;
    std::string temporary_path_;  // empty for the unnamed spool
    std::FILE *stream_ = nullptr;
    std::string error_;
};

}  // namespace pellmar_trace

#endif
