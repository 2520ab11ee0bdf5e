// SPDX-License-Identifier: MIT
#include "tool/tool_error.h"

namespace pellmar::tool {

using trace::failure;
using trace::MaybeFailure;

ToolError system_error(const std::string &what, int error_number)
{
    // The library's wording, so that every "what: reason" reads alike.
    return ToolError{failure(what, error_number).message};
}

MaybeError from_library(const MaybeFailure &failed)
{
    if (!failed) {
        return std::nullopt;
    }
    return ToolError{failed->message};
}

}  // namespace pellmar::tool
