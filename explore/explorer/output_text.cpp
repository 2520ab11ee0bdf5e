// SPDX-License-Identifier: MIT
#include "explore/explorer/output_text.h"

#include "system/output_file.h"

#include <cstdio>

namespace pellmar::explore {

std::string write_file(const std::string &path, const std::string &text)
{
    pellmar::system::OutputFile out(path);
    auto failed = out.open();
    if (!failed) {
        std::fwrite(text.data(), 1, text.size(), out.stream());
        failed = out.commit();
    }
    return failed ? failed->message : std::string();
}

}  // namespace pellmar::explore
