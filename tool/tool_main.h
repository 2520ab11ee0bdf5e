// SPDX-License-Identifier: MIT
// The whole of pellmar-trace but for main: the command line judged, the
// help or version printed, or the verb carried out.
#ifndef PELLMAR_TOOL_TOOL_MAIN_H
#define PELLMAR_TOOL_TOOL_MAIN_H

#include <string>
#include <vector>

namespace pellmar::tool {

// `arguments` excludes the program name; returns the exit status.
int pellmar_trace_main(const std::vector<std::string> &arguments, const char *version);

}  // namespace pellmar::tool

#endif
