// SPDX-License-Identifier: MIT
#include "tool/kept_trace.h"

#include <unistd.h>

#include <cstdio>

namespace pellmar::tool {

// Must succeed before write(), finish(), lines() or write_failure() is called, since they
// dereference trace_out_ unchecked; it is filled even without a path, with descriptor -1. The
// spool comes last because to_file() asks the trace_ opened above.
MaybeError KeptTrace::open(const Invocation &invocation, bool copy_wanted)
{
    path_ = invocation.output_path;
    int fd = -1;
    if (!path_.empty()) {
        trace_.emplace(path_, OutputFile::Delivery::streamed);
        if (auto failed = trace_->open()) {
            return failed;
        }
        fd = trace_->descriptor();
    }
    trace_out_.emplace(fd);
    if (copy_wanted && !to_file()) {
        if (auto failed = open_spool_file(cannot_make_spool_for("the picture and the export"), copy_)) {
            return failed;
        }
        copy_out_.emplace(fileno(copy_.get()));
    }
    return std::nullopt;
}

MaybeError KeptTrace::write_failure() const
{
    if (trace_out_->error() != 0) {
        return system_error("cannot write " + path_, trace_out_->error());
    }
    if (copy_out_ && copy_out_->error() != 0) {
        return system_error("cannot write the spool file for the picture and the export", copy_out_->error());
    }
    return std::nullopt;
}

int KeptTrace::reread() const
{
    // The spool is read when there is one, else the trace's own temporary. Seeking moves the
    // offset of the same descriptor the writer was given, so reread only once writing is over.
    const int fd = copy_ ? fileno(copy_.get()) : to_file() ? trace_->descriptor() : -1;
    return fd >= 0 && lseek(fd, 0, SEEK_SET) == 0 ? fd : -1;
}

}  // namespace pellmar::tool
