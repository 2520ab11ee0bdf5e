// SPDX-License-Identifier: MIT
#include "explore/common/complaint.h"

#include "common/escaped_text.h"

#include <string>

namespace pellmar::explore {

// Prints one prefixed line with a single fputs, escaping the words before the line feed that ends
// it is appended.
void complain(std::string_view words, std::FILE *err)
{
    std::string line = "pellmar-explore: ";
    line.append(pellmar::common::escaped(words)).append("\n");
    std::fputs(line.c_str(), err);
}

}  // namespace pellmar::explore
