// SPDX-License-Identifier: MIT
// Cutting a stream of bytes into lines, chunk by chunk, in bounded memory.
#ifndef PELLMAR_TRACE_LINE_SPLITTER_H
#define PELLMAR_TRACE_LINE_SPLITTER_H

#include <cstddef>
#include <string>
#include <string_view>

namespace pellmar_trace {

struct Line {
    std::string_view text;  // without the line feed; empty when overlong
    bool overlong;          // longer than the splitter's limit: text dropped
    bool terminated;        // ended by a line feed (false only for the last)
};

// Lines that fit in one chunk are handed on as views into it; only a line
// that spans chunks is copied, and never more than `max_length` bytes of
// it: a longer line is reported as overlong, without its text.
class LineSplitter {
public:
    explicit LineSplitter(std::size_t max_length) : max_length_(max_length) {}

    // Calls on_line(const Line&) for every line that `chunk` completes; it
    // returns false to stop early. Returns false when it was stopped.
    template <typename OnLine>
    bool push(std::string_view chunk, OnLine &&on_line)
    {
        while (!chunk.empty()) {
            const std::size_t end = chunk.find('\n');
            const std::string_view piece = chunk.substr(0, end);
            if (end == std::string_view::npos) {
                keep(piece);
                return true;
            }
            chunk.remove_prefix(end + 1);
            if (!hand_on(piece, true, on_line)) {
                return false;
            }
        }
        return true;
    }

    // Hands on a last line that no line feed ended, if there is one.
    template <typename OnLine>
    bool finish(OnLine &&on_line)
    {
        if (pending_.empty() && !overlong_) {
            return true;
        }
        return hand_on({}, false, on_line);
    }

private:
    void keep(std::string_view piece)
    {
        if (overlong_ || pending_.size() + piece.size() > max_length_) {
            overlong_ = true;
            pending_.clear();
            return;
        }
        pending_.append(piece);
    }

    template <typename OnLine>
    bool hand_on(std::string_view piece, bool terminated, OnLine &on_line)
    {
        if (pending_.empty() && !overlong_) {
            const bool too_long = piece.size() > max_length_;
            return on_line(Line{too_long ? std::string_view{} : piece, too_long, terminated});
        }
        keep(piece);
        const Line line{overlong_ ? std::string_view{} : std::string_view(pending_), overlong_, terminated};
        const bool go_on = on_line(line);
        pending_.clear();
        overlong_ = false;
        return go_on;
    }

    std::size_t max_length_;
    std::string pending_;
    bool overlong_ = false;
};

}  // namespace pellmar_trace

#endif
