// SPDX-License-Identifier: MIT
// pellmar-trace: checks, summarises, draws and exports a trace written by
// test-pellmar, or runs test-pellmar and does it as the trace comes.
//
// What each verb takes is one table in tool/command_line.cpp; the synopsis
// and --help are written from it (`pellmar-trace --help`). The program is
// tool/tool_main.cpp over the trace library in trace/.

#include "tool/tool_main.h"

#include <string>
#include <vector>

int main(int argc, char *argv[])
{
    return pellmar::tool::pellmar_trace_main(std::vector<std::string>(argv + 1, argv + argc),
                                             PELLMAR_VERSION);
}
