// SPDX-License-Identifier: MIT
// The user's monitor files as the replay page shows them beside the state:
// read when the page is written, each whole or not at all.
#ifndef PELLMAR_EXPLORE_SOURCE_TEXTS_H
#define PELLMAR_EXPLORE_SOURCE_TEXTS_H

#include "trace/replay_steps.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace pellmar::explore {

// A file beyond this is no one's monitor: the page leaves it out rather
// than grow past what opens at once.
inline constexpr std::size_t most_source_bytes = 256 * 1024;
// And the files together.
inline constexpr std::size_t most_sources_bytes = 1024 * 1024;

// Text the page can show: valid UTF-8 with no NUL byte.
bool is_text(std::string_view bytes);

// Each of `files` (as the user named them) that is a regular file, can be
// read, is text and fits the bounds, in their order, named as given; the
// others are left out.
std::vector<pellmar::trace::ReplaySource> source_texts(const std::vector<std::string> &files);

}  // namespace pellmar::explore

#endif
