// SPDX-License-Identifier: MIT
#include "tool/tool_main.h"

#include "system/ending_signals.h"
#include "system/manual_page.h"
#include "system/standard_descriptors.h"
#include "tool/command_line.h"
#include "tool/diagnostics.h"
#include "tool/same_file.h"
#include "tool/verbs.h"

#include <cerrno>
#include <cstdio>
#include <variant>

namespace pellmar::tool {

namespace {

int dispatch(const Invocation &invocation)
{
    switch (invocation.verb) {
        case Verb::check:
            return check_verb(invocation);
        case Verb::stats:
            return stats_verb(invocation);
        case Verb::plot:
            return plot_verb(invocation);
        case Verb::replay:
            return replay_verb(invocation);
        case Verb::export_trace:
            return export_verb(invocation);
        case Verb::run:
            return run_verb(invocation);
        case Verb::ideal:
            return ideal_verb(invocation);
        case Verb::sweep:
            return sweep_verb(invocation);
    }
    return status_trouble;
}

int print(const std::string &text)
{
    // A text longer than the stream's buffer meets a full disk inside
    // fputs, which leaves nothing for fflush to fail on: ferror says it.
    const bool put = std::fputs(text.c_str(), stdout) != EOF;
    return std::fflush(stdout) == 0 && put && std::ferror(stdout) == 0
               ? 0
               : complain(system_error("write error", errno != 0 ? errno : EIO));
}

}  // namespace

int pellmar_trace_main(const std::vector<std::string> &arguments, const char *version)
{
    system::open_standard_descriptors();
    system::install_ending_signals();
    const ParsedCommandLine parsed = parse_command_line(arguments);
    if (std::holds_alternative<HelpWanted>(parsed)) {
        return print(help_text(system::manual_command("pellmar-trace")));
    }
    if (std::holds_alternative<VersionWanted>(parsed)) {
        return print(std::string("pellmar-trace ") + version + "\n");
    }
    if (const auto *error = std::get_if<UsageError>(&parsed)) {
        const int status = complain(*error);
        std::fputs(usage_error_text(error->verb).c_str(), stderr);
        return status;
    }
    const Invocation &invocation = std::get<Invocation>(parsed);
    // Before any output is opened, so that a refused command changes nothing.
    if (const auto conflict = same_file_conflict(invocation)) {
        return complain(*conflict);
    }
    const int status = dispatch(invocation);
    // Once: a verb that found standard output failing has said so.
    if ((std::fflush(stdout) != 0 || std::ferror(stdout) != 0) && !write_error_said()) {
        return complain(system_error("write error", errno != 0 ? errno : EIO));
    }
    return status;
}

}  // namespace pellmar::tool
