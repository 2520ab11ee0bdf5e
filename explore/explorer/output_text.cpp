// SPDX-License-Identifier: MIT
#include "explore/explorer/output_text.h"

#include "explore/common/refused_calls.h"
#include "system/output_file.h"

#include <cstdlib>

namespace pellmar::explore {

// Returns an empty string on success, otherwise the error. With the outputs variable set to `out`,
// role `trace` goes to `out/trace` whatever `path` says, except that `-` is kept as it is.
std::string write_file(const std::string &path, const char *role, const std::string &text)
{
    const char *outputs = std::getenv(outputs_variable);  // NOLINT(concurrency-mt-unsafe): one thread
    const std::string place = outputs == nullptr || path == "-" ? path : std::string(outputs) + "/" + role;
    auto failed = pellmar::system::write_whole(place, text);
    return failed ? failed->message : std::string();
}

}  // namespace pellmar::explore
