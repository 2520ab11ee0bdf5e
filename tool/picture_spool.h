// SPDX-License-Identifier: MIT
// A picture of a trace that streams past once (a pipe, or test-pellmar's
// output under run): the first pass takes the trace as it comes while a
// spool keeps a copy, which the second pass reads. A trace in a regular
// file is read again from the file itself. Memory grows with the workers
// and the pixels; the spool is on disk.
#ifndef PELLMAR_TOOL_PICTURE_SPOOL_H
#define PELLMAR_TOOL_PICTURE_SPOOL_H

#include "tool/system_layer.h"
#include "tool/tool_error.h"
#include "trace/trace_plot.h"

#include <optional>
#include <string>
#include <string_view>

namespace pellmar::tool {

class SpooledPicture {
public:
    SpooledPicture(trace::PictureScope scope, std::string output_path);

    // Opens the output and the spool; with `reread_fd`, a regular file
    // that holds the trace (`reread_name`), no spool is needed.
    MaybeError open(int reread_fd = -1, std::string reread_name = {});

    // Keeps a chunk of the trace; what failed, when a write to the spool
    // did (which fails the picture at its end too).
    MaybeError keep(std::string_view chunk);

    // The first pass, fed as the trace is read.
    trace::PlotSurvey &survey() { return survey_; }

    // The second pass over the first `lines` lines, written whole.
    MaybeError finish(uint64_t lines);

private:
    MaybeError spool_failure() const;

    trace::PictureScope scope_;
    OutputFile output_;
    SpoolFile spool_;
    int reread_fd_ = -1;
    std::string reread_name_;
    int spool_error_ = 0;
    trace::PlotSurvey survey_;
};

}  // namespace pellmar::tool

#endif
