// SPDX-License-Identifier: MIT
// Every file pellmar-trace and pellmar-explore write goes through here, so
// that an output appears whole or not at all and nothing a user had is
// touched before it does.
//
// A regular file (or one not yet there) is written to a temporary beside
// it, in its own directory, and renamed into place by commit(); a run found
// invalid, a failed write or a signal leaves the old file as it was and no
// temporary behind (system/ending_signals.h). A symbolic link is resolved
// first, and the file it leads to is the one replaced; the link stays.
// What is not a regular file (standard output "-", /dev/null, a FIFO, a
// terminal) is never renamed over: it is written through, either from a
// spool once the output is complete, or as the output comes (streamed).
#ifndef PELLMAR_SYSTEM_OUTPUT_FILE_H
#define PELLMAR_SYSTEM_OUTPUT_FILE_H

#include "system/failure.h"

#include <cstdio>
#include <memory>
#include <string>

namespace pellmar::system {

struct KeptErrorStream;

class OutputFile {
public:
    // How what is not a regular file gets the output: held in a spool and
    // copied out by commit() (a document, which must never be seen half
    // written), or written through as it comes (a trace, which a reader of
    // the pipe follows).
    enum class Delivery { whole, streamed };
    // What a symbolic link at the path is: resolved, its target replaced
    // (a name the user gave); or refused (a name the tool makes up itself
    // inside a directory, where a link is nothing of the tool's).
    enum class Links { resolve, refuse };

    // `path` is a file name, or "-" for standard output.
    explicit OutputFile(std::string path, Delivery delivery = Delivery::whole, Links links = Links::resolve);
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;
    ~OutputFile();  // discards what was not committed

    // Resolves the path and creates the temporary (or the spool, or opens
    // what is written through).
    MaybeFailure open();

    // The stream to write to; valid after a successful open(). A failed
    // write's error number is kept as it happens, so that the error that
    // commit() names is that write's. A streamed output may be written
    // through its descriptor instead.
    std::FILE *stream() const { return stream_; }
    int descriptor() const;

    // Whether the output is a temporary that commit() renames: it can then
    // be read back through its descriptor, from the start.
    bool is_temporary() const { return !temporary_path_.empty(); }

    // Puts the output in place; what failed, when writing did.
    MaybeFailure commit();

    // Removes the temporary; nothing of the target is touched.
    void discard();

private:
    MaybeFailure open_temporary();
    MaybeFailure open_through();
    MaybeFailure copy_spool();
    void close_stream();
    std::string shown_name() const;

    std::string path_;    // as given, for messages
    std::string target_;  // the file written: path_ with its links resolved
    Delivery delivery_;
    Links links_;
    bool follow_at_open_ = false;  // target_ is a /proc link to what has no path
    bool existing_ = false;        // target_ is a regular file being replaced
    unsigned existing_mode_ = 0;   // its permissions, kept by the new file
    unsigned existing_owner_ = 0;
    unsigned existing_group_ = 0;
    std::string temporary_path_;  // empty unless a temporary is being written
    int watch_slot_ = -1;         // the temporary's place on the exit cleanup list
    bool spooled_ = false;        // stream_ is an unnamed spool for commit() to copy out
    std::FILE *stream_ = nullptr;
    std::unique_ptr<KeptErrorStream> kept_;  // stream_'s descriptor and first error, unless stdout
};

// Whether `path` can be written as an output: the checks of open(), its
// temporary made and removed again; nothing is written, nothing changed.
MaybeFailure check_output(const std::string &path);

// Writes `text` to `path` through an OutputFile: made or replaced whole, or
// not at all.
MaybeFailure write_whole(const std::string &path, const std::string &text);

}  // namespace pellmar::system

#endif
