// SPDX-License-Identifier: MIT
// The kept trace of `run`, written a whole line at a time, so that whatever
// stops the run leaves it cut after its last whole line, which every verb
// can read.
#ifndef PELLMAR_TOOL_WHOLE_LINE_OUTPUT_H
#define PELLMAR_TOOL_WHOLE_LINE_OUTPUT_H

#include "tool/tool_error.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace pellmar::tool {

// Writes all of `data` to `fd`, again after EINTR and short writes; when a
// write fails, `what` and why.
MaybeError write_all(int fd, std::string_view data, const std::string &what);

class WholeLineOutput {
public:
    // `fd` stays the caller's; -1 writes nothing.
    explicit WholeLineOutput(int fd) : fd_(fd) {}

    // Writes every line that `chunk` completes and holds back the rest
    // until its line feed comes. A tail of more than `max_held` bytes cannot
    // be a trace line and is written through rather than held without bound.
    void write(std::string_view chunk);

    // At a normal end: writes what is held, a last line without a line feed.
    void finish();

    uint64_t lines() const { return lines_; }  // whole lines written
    int error() const { return error_; }       // errno of the first failed write, else 0

    static constexpr std::size_t max_held = std::size_t{1} << 20;

private:
    void put(std::string_view text);

    int fd_;
    std::string held_;
    uint64_t lines_ = 0;
    int error_ = 0;
};

}  // namespace pellmar::tool

#endif
