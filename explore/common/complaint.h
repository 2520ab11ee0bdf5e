// SPDX-License-Identifier: MIT
// The one way pellmar-explore's two programs, the front end and the
// explorer it links, say what went wrong: "pellmar-explore: WORDS" on a
// line of its own, with WORDS escaped as trace text is
// (common/escaped_text.h), since a file's name may hold a line feed or an
// escape sequence.
#ifndef PELLMAR_EXPLORE_COMPLAINT_H
#define PELLMAR_EXPLORE_COMPLAINT_H

#include <cstdio>
#include <string_view>

namespace pellmar::explore {

void complain(std::string_view words, std::FILE *err = stderr);

}  // namespace pellmar::explore

#endif
