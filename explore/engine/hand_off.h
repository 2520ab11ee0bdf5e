// SPDX-License-Identifier: MIT
// The hand-off between the scheduler and the worker whose fiber runs.
#ifndef PELLMAR_SCHEDULES_HAND_OFF_H
#define PELLMAR_SCHEDULES_HAND_OFF_H

#include "explore/engine/schedule_state.h"

namespace pellmar::explore::engine {

// Tells the scheduler what the calling worker does next, and waits until the
// scheduler lets it go.
void hand_over(Call call);
// Runs worker `index`'s fiber until it comes to its next call or ends.
void resume_worker(int index);

}  // namespace pellmar::explore::engine

#endif
