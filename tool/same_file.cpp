// SPDX-License-Identifier: MIT
#include "tool/same_file.h"

#include "system/same_file.h"

#include <unistd.h>

#include <vector>

namespace pellmar::tool {

namespace {

// For messages: a path stays as it is, while "-" with "standard output" becomes "- (standard
// output)".
std::string shown(const std::string &path, const char *standard_name)
{
    return path == "-" ? std::string("- (") + standard_name + ")" : path;
}

// Borrows its path from the Invocation, which must outlive it.
struct Output {
    const char *option;
    const std::string *path;
};

MaybeError conflict_between(const Output &a, const Output &b)
{
    // Compared by name first, so that "-o -" with "--plot -" gets a message about mixing rather
    // than one about a shared file.
    if (*a.path == "-" && *b.path == "-") {
        return ToolError{std::string(a.option) + " - and " + b.option +
                         " - both write to standard output; give one of them a file name"};
    }
    // Both sides pass standard output for "-", so "-o -" redirected to a.svg conflicts with
    // "--plot a.svg".
    if (!system::same_file(*a.path, STDOUT_FILENO, *b.path, STDOUT_FILENO)) {
        return std::nullopt;
    }
    return ToolError{std::string(a.option) + " " + shown(*a.path, "standard output") + " and " + b.option +
                     " " + shown(*b.path, "standard output") + " are the same file; choose another name"};
}

MaybeError conflict_with_input(const Invocation &invocation)
{
    // Here "-" means a different descriptor on each side: standard output for the output, standard
    // input for the input.
    if (!system::same_file(invocation.output_path, STDOUT_FILENO, invocation.input_path, STDIN_FILENO)) {
        return std::nullopt;
    }
    return ToolError{"the output " + shown(invocation.output_path, "standard output") + " is the input " +
                     shown(invocation.input_path, "standard input") + "; choose another name"};
}

MaybeError conflict_among_outputs(const Invocation &invocation)
{
    std::vector<Output> outputs;
    for (const Output output :
         {Output{"-o", &invocation.output_path}, Output{"--plot", &invocation.plot_path},
          Output{"--export", &invocation.export_path}}) {
        // An empty path is an output not asked for; left in, two of them would be compared with
        // each other.
        if (!output.path->empty()) {
            outputs.push_back(output);
        }
    }
    // Each pair is compared once: three outputs give 0-1, 0-2 and 1-2, and the first conflict
    // found is the one reported.
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        for (std::size_t j = i + 1; j < outputs.size(); ++j) {
            if (auto conflict = conflict_between(outputs[i], outputs[j])) {
                return conflict;
            }
        }
    }
    return std::nullopt;
}

}  // namespace

MaybeError same_file_conflict(const Invocation &invocation)
{
    switch (invocation.verb) {
        case Verb::plot:
        case Verb::replay:
        case Verb::export_trace:
            return conflict_with_input(invocation);
        case Verb::run:
            return conflict_among_outputs(invocation);
        case Verb::check:
        case Verb::stats:
        case Verb::ideal:  // one output, no input
        case Verb::sweep:  // its traces go in a directory, its chart beside
            return std::nullopt;
    }
    // Reached only by a verb that no case names, which then passes unchecked; a new verb that
    // writes a file needs its own case above.
    return std::nullopt;
}

}  // namespace pellmar::tool
