// SPDX-License-Identifier: MIT
// pellmar-trace ideal: writes the ideal run's trace (trace/ideal_run.h),
// streaming, through a buffer of its own.
#include "common/trace_format.h"
#include "tool/diagnostics.h"
#include "tool/system_layer.h"
#include "tool/verbs.h"
#include "trace/ideal_run.h"

#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace pellmar::tool {

using trace::IdealRun;
using trace::RunConfig;
using trace::TraceEvent;

namespace {

// Lines gathered into large writes: the simulation makes them far faster
// than a write per line could take them.
class BufferedTrace {
public:
    explicit BufferedTrace(std::FILE *stream) : stream_(stream) { buffer_.reserve(capacity); }
    BufferedTrace(const BufferedTrace &) = delete;
    BufferedTrace &operator=(const BufferedTrace &) = delete;

    void add(const TraceEvent &event)
    {
        char line[common::trace_line_capacity];
        const std::size_t size =
            common::format_trace_line(line, event.kind, event.time, event.id, event.count);
        if (buffer_.size() + size > capacity) {
            flush();
        }
        buffer_.insert(buffer_.end(), line, line + size);
    }

    // Writes what is held; after a failed write, writes nothing more.
    void flush()
    {
        if (error_ == 0 && !buffer_.empty() &&
            std::fwrite(buffer_.data(), 1, buffer_.size(), stream_) != buffer_.size()) {
            error_ = errno != 0 ? errno : EIO;
        }
        buffer_.clear();
    }
    int error() const { return error_; }  // the first failed write's error number, else 0

private:
    static constexpr std::size_t capacity = 1 << 20;

    std::FILE *stream_;
    std::vector<char> buffer_;
    int error_ = 0;
};

// The ideal run's trace into `stream`; `what` and why when writing fails.
MaybeError simulate_into(const RunConfig &config, std::FILE *stream, const std::string &what)
{
    BufferedTrace trace(stream);
    IdealRun run(config);
    run.run([&](const TraceEvent &event) { trace.add(event); });
    trace.flush();
    if (trace.error() != 0) {
        return system_error(what, trace.error());
    }
    if (std::fflush(stream) != 0) {
        return system_error(what, errno);
    }
    return std::nullopt;
}

}  // namespace

// To standard output, a pipe or a device the trace streams, so that a
// reader gets it as it is made; to a file it appears whole or not at all.
int ideal_verb(const Invocation &invocation)
{
    const RunConfig &config = *invocation.config;
    if (invocation.output_path.empty() || invocation.output_path == "-") {
        if (auto failed = simulate_into(config, stdout, "write error")) {
            return complain(*failed);
        }
        return 0;
    }
    OutputFile output(invocation.output_path, OutputFile::Delivery::streamed);
    if (auto failed = output.open()) {
        return complain(*failed);
    }
    if (auto failed = simulate_into(config, output.stream(), "cannot write " + invocation.output_path)) {
        return complain(*failed);
    }
    if (auto failed = output.commit()) {
        return complain(*failed);
    }
    return 0;
}

}  // namespace pellmar::tool
