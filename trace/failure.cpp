// SPDX-License-Identifier: MIT
#include "trace/failure.h"

#include <cstring>

namespace pellmar::trace {

Failure failure(const std::string &what, int error_number)
{
    // NOLINTNEXTLINE(concurrency-mt-unsafe): pellmar-trace has one thread
    return Failure{what + ": " + std::strerror(error_number)};
}

}  // namespace pellmar::trace
