// SPDX-License-Identifier: MIT
#include "explore/engine/driver_state.h"

namespace schedules {

DriverState &driver_state()
{
    static DriverState state;
    return state;
}

}  // namespace schedules
