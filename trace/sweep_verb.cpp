// SPDX-License-Identifier: MIT
#include "trace/tool_common.h"
#include "trace/verbs.h"

namespace pellmar_trace {

int sweep_verb(const Invocation &)
{
    return complain("sweep: not yet");
}

}  // namespace pellmar_trace
