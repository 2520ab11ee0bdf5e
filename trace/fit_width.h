// SPDX-License-Identifier: MIT
// Fitting text to a terminal's width at word boundaries.
#ifndef PELLMAR_TRACE_FIT_WIDTH_H
#define PELLMAR_TRACE_FIT_WIDTH_H

#include <cstddef>
#include <string>
#include <string_view>

namespace pellmar::trace {

// The width that `run`'s verdict and summary are fitted to: a terminal's
// usual 80 columns.
constexpr std::size_t text_width = 80;

// Breaks every line of `text` longer than `width` at its last blank that
// fits. Continuation lines are indented to the column where the line's
// second field starts ("buffer      mean count ..." continues under
// "mean"), or by four when that is past half the width, so that they read
// as part of it. Only blanks change: a word longer than the room is left
// whole, and the words and their order stay as they were.
std::string fit_to_width(std::string_view text, std::size_t width);

}  // namespace pellmar::trace

#endif
