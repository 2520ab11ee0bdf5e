// SPDX-License-Identifier: MIT
// The trace of `run`, and the copy of it that the picture's second pass,
// and the picture and export of an interrupted run, read back: the trace's
// own temporary when -o names a regular file, else a spool.
#ifndef PELLMAR_TOOL_KEPT_TRACE_H
#define PELLMAR_TOOL_KEPT_TRACE_H

#include "tool/command_line.h"
#include "tool/system_layer.h"
#include "tool/tool_error.h"
#include "tool/whole_line_output.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pellmar::tool {

class KeptTrace {
public:
    // Opens invocation.output_path (none when empty), and a spool when a
    // copy is wanted and the trace goes elsewhere than a file.
    MaybeError open(const Invocation &invocation, bool copy_wanted);

    // Writes a chunk of test-pellmar's output, whole lines at a time.
    void write(std::string_view chunk)
    {
        trace_out_->write(chunk);
        if (copy_out_) {
            copy_out_->write(chunk);
        }
    }
    // At a normal end: the last line, even without its line feed.
    void finish()
    {
        trace_out_->finish();
        if (copy_out_) {
            copy_out_->finish();
        }
    }
    // The first failed write; nothing while all went well.
    MaybeError write_failure() const;
    uint64_t lines() const { return trace_out_->lines(); }
    bool to_file() const { return trace_ && trace_->is_temporary(); }

    // The copy, read again from its start; -1 when none was kept.
    int reread() const;
    // Puts the trace in place (when -o names a file); until then, and
    // when the object goes without it, the file -o names is untouched.
    MaybeError commit() { return trace_ ? trace_->commit() : std::nullopt; }

private:
    std::string path_;
    std::optional<OutputFile> trace_;
    std::optional<WholeLineOutput> trace_out_;
    SpoolFile copy_;
    std::optional<WholeLineOutput> copy_out_;
};

}  // namespace pellmar::tool

#endif
