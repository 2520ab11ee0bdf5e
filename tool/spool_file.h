// SPDX-License-Identifier: MIT
// An unnamed temporary file, for text that must be held until it can be
// written out or read again. Unlike std::tmpfile()'s, its descriptor is
// close-on-exec, so that no program this one starts inherits it.
#ifndef PELLMAR_TOOL_SPOOL_FILE_H
#define PELLMAR_TOOL_SPOOL_FILE_H

#include <cstdio>
#include <memory>
#include <string>

namespace pellmar_trace {

struct SpoolCloser {
    void operator()(std::FILE *file) const { std::fclose(file); }
};
using SpoolFile = std::unique_ptr<std::FILE, SpoolCloser>;

// Where spools are made: $TMPDIR, else /tmp.
std::string temporary_directory();

// A new spool in $TMPDIR (else /tmp), open for reading and writing and
// already unlinked; null with errno set when none can be made.
SpoolFile open_spool_file();

}  // namespace pellmar_trace

#endif
