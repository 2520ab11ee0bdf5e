// SPDX-License-Identifier: MIT
// Cutting a stream of bytes into lines, chunk by chunk, in bounded memory.
#ifndef PELLMAR_TRACE_LINE_SPLITTER_H
#define PELLMAR_TRACE_LINE_SPLITTER_H

#include <cstddef>
#include <string>
#include <string_view>

namespace pellmar::trace {

struct Line {
    std::string_view text;  // without the line feed; empty when overlong
    bool overlong;          // longer than the splitter's limit: text dropped
    bool terminated;        // ended by a line feed (false only for the last, and for an overlong line)
};

// Lines that fit in one chunk are handed on as views into it; only a line
// that spans chunks is copied, and never more than `max_length` bytes of
// it. A longer line is handed on as overlong, without its text, as soon as
// it passes the limit, before its end has been read (so an endless line
// ends too); the rest of it, up to its line feed, is skipped.
class LineSplitter {
public:
    explicit LineSplitter(std::size_t max_length) : max_length_(max_length) {}

    // Calls on_line(const Line&) for every line that `chunk` completes or
    // finds overlong; it returns false to stop early. Returns false when it
    // was stopped.
    template <typename OnLine>
    bool push(std::string_view chunk, OnLine &&on_line)
    {
        while (!chunk.empty()) {
            const std::size_t end = chunk.find('\n');
            const std::string_view piece = chunk.substr(0, end);
            if (end == std::string_view::npos) {
                return keep(piece, on_line);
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
        if (pending_.empty() && !skipping_) {
            return true;
        }
        return hand_on({}, false, on_line);
    }

private:
    // The beginning of a line whose end is still to come.
    template <typename OnLine>
    bool keep(std::string_view piece, OnLine &on_line)
    {
        if (skipping_) {
            return true;
        }
        if (pending_.size() + piece.size() > max_length_) {
            return overlong(on_line);
        }
        pending_.append(piece);
        return true;
    }

    template <typename OnLine>
    bool hand_on(std::string_view piece, bool terminated, OnLine &on_line)
    {
        if (skipping_) {
            skipping_ = false;  // the end of a line already handed on as overlong
            return true;
        }
        if (pending_.size() + piece.size() > max_length_) {
            const bool go_on = overlong(on_line);
            skipping_ = false;
            return go_on;
        }
        if (pending_.empty()) {
            return on_line(Line{piece, false, terminated});
        }
        pending_.append(piece);
        const bool go_on = on_line(Line{std::string_view(pending_), false, terminated});
        pending_.clear();
        return go_on;
    }

    template <typename OnLine>
    bool overlong(OnLine &on_line)
    {
        pending_.clear();
        skipping_ = true;
        return on_line(Line{{}, true, false});
    }

    std::size_t max_length_;
    std::string pending_;
    bool skipping_ = false;  // within a line handed on as overlong
};

}  // namespace pellmar::trace

#endif
