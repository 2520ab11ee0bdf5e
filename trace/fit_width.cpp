// SPDX-License-Identifier: MIT
#include "trace/fit_width.h"

#include <algorithm>

namespace pellmar::trace {

namespace {

// Wraps long lines at blanks, working on views into the caller's text and copying into one output
// string. fit_to_width splits the text at newlines and passes on just the lines that are too long.
// fit_line then picks one indent for the whole line and cuts pieces off its front until the
// remainder fits.
std::size_t continuation_indent(std::string_view line, std::size_t width)
{
    const std::size_t first_word = line.find_first_not_of(' ');
    const std::size_t after_word = line.find(' ', first_word);
    const std::size_t second_field = line.find_first_not_of(' ', after_word);
    if (second_field == std::string_view::npos || second_field > width / 2) {
        return 4;
    }
    return second_field;
}

// Where to break `rest`, which has `room` columns: at its last blank that
// fits after its first word, else after the first word that overflows.
std::size_t break_at(std::string_view rest, std::size_t room)
{
    // A blank at index `room` still counts, as the text before it fills exactly `room` columns.
    // One at or before the first word would cut off nothing but indentation.
    const std::size_t text_start = rest.find_first_not_of(' ');
    const std::size_t fitting = rest.rfind(' ', room);
    if (fitting != std::string_view::npos && fitting > text_start) {
        return fitting;
    }
    return rest.find(' ', rest.find_first_not_of(' ', room));
}

std::string_view without_trailing_blanks(std::string_view text)
{
    const std::size_t last = text.find_last_not_of(' ');
    return text.substr(0, last == std::string_view::npos ? 0 : last + 1);
}

void fit_line(std::string_view line, std::size_t width, std::string &out)
{
    const std::size_t indent = continuation_indent(line, width);
    std::string_view rest = line;
    for (bool first = true;; first = false) {
        if (!first) {
            out += '\n';
            out.append(indent, ' ');
        }
        // With width 80 and indent 12, continuation lines have 68 columns.
        const std::size_t room = first ? width : width - indent;
        if (rest.size() <= room) {
            out.append(rest);
            return;
        }
        const std::size_t cut = break_at(rest, room);
        out.append(without_trailing_blanks(rest.substr(0, cut)));
        // No blank is left to break at, so the append above already took everything.
        if (cut == std::string_view::npos) {
            return;
        }
        rest.remove_prefix(cut);
        // The search gives npos when just blanks remain; the minimum keeps remove_prefix within
        // the view.
        rest.remove_prefix(std::min(rest.find_first_not_of(' '), rest.size()));
        if (rest.empty()) {
            return;
        }
    }
}

}  // namespace

std::string fit_to_width(std::string_view text, std::size_t width)
{
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    while (!text.empty()) {
        const std::size_t feed = text.find('\n');
        const std::string_view line = text.substr(0, feed);
        if (line.size() <= width) {
            out.append(line);
        } else {
            fit_line(line, width, out);
        }
        // Stopping here keeps a last line without a newline as it was.
        if (feed == std::string_view::npos) {
            break;
        }
        out += '\n';
        text.remove_prefix(feed + 1);
    }
    return out;
}

}  // namespace pellmar::trace
