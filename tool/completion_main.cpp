// SPDX-License-Identifier: MIT
// Writes pellmar-trace's completion script for bash to standard output,
// from the table of verbs that its parser, synopsis and --help read. Run by
// the build; not installed.
#include "common/bash_completion.h"
#include "tool/command_line.h"

#include <cstdio>
#include <vector>

namespace {

using pellmar::common::CompletedVerb;

std::vector<CompletedVerb> verbs_of_table()
{
    std::vector<CompletedVerb> verbs;
    for (const pellmar::tool::UsageLine &line : pellmar::tool::usage_table()) {
        if (verbs.empty() || verbs.back().name != line.name) {
            verbs.push_back(CompletedVerb{std::string(line.name), {}, false});
        }
        CompletedVerb &verb = verbs.back();
        // Only check, stats, plot and export read a trace from a file.
        verb.files_after = verb.files_after || line.words == pellmar::tool::Words::numbers_and_file;
        for (const pellmar::tool::OptionSpec &option : line.options) {
            pellmar::common::add_option(
                verb, {std::string(option.spelling), pellmar::common::value_kind(option.placeholder)});
        }
    }
    return verbs;
}

}  // namespace

int main()
{
    const std::string script = pellmar::common::bash_completion_script("pellmar-trace", verbs_of_table(),
                                                                        {"--help", "--version"});
    return std::fputs(script.c_str(), stdout) < 0 || std::fflush(stdout) != 0 ? 1 : 0;
}
