// SPDX-License-Identifier: MIT
#include "explore/engine/driver_state.h"

namespace pellmar::explore::engine {

// Every call returns the same process-wide counts, zero until something writes them.
DriverState &driver_state()
{
    static DriverState state;
    return state;
}

}  // namespace pellmar::explore::engine
