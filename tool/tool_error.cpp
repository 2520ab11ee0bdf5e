// SPDX-License-Identifier: MIT
#include "tool/tool_error.h"

namespace pellmar::tool {

using trace::MaybeFailure;

ToolError system_error(const std::string &what, int error_number)
{
    return system::system_failure(what, error_number);
}

MaybeError from_library(const MaybeFailure &failed)
{
    // An empty optional stays empty; otherwise only the message is passed on, and nothing else is
    // set here.
    if (!failed) {
        return std::nullopt;
    }
    return ToolError{failed->message};
}

}  // namespace pellmar::tool
