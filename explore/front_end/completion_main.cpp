// SPDX-License-Identifier: MIT
// Writes pellmar-explore's completion script for bash to standard output,
// from the usage that its --help and its errors print. Run by the build;
// not installed.
#include "common/bash_completion.h"
#include "explore/common/explore_options.h"

#include <cstdio>

namespace explore = pellmar::explore;

int main()
{
    const std::string script = pellmar::common::bash_completion_script(
        "pellmar-explore", {pellmar::common::verb_of_usage(explore::explore_usage())}, {});
    return std::fputs(script.c_str(), stdout) < 0 || std::fflush(stdout) != 0 ? 1 : 0;
}
