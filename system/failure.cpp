// SPDX-License-Identifier: MIT
#include "system/failure.h"

#include <cstring>

namespace pellmar::system {

Failure system_failure(const std::string &what, int error_number)
{
    // NOLINTNEXTLINE(concurrency-mt-unsafe): the programs call this from one thread
    return Failure{what + ": " + std::strerror(error_number)};
}

}  // namespace pellmar::system
