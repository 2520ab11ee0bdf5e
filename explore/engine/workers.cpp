// SPDX-License-Identifier: MIT
// The loops of test-pellmar's producer_fcn and consumer_fcn without the
// sleeps, which only change how likely an interleaving is, and the buffer
// actions that keep the driver's count; the trace lines become events of the
// schedule.
#include "explore/engine/workers.h"

#include "explore/engine/schedule_calls.h"
#include "explore/engine/stack_state.h"
#include "pellmar.h"

#include <string>

namespace engine = pellmar::explore::engine;

namespace pellmar::explore::engine {

namespace {

bool claim(int32_t *counter, int32_t limit)
{
    note_claim_begin();
    const bool claimed = call_claim(atomic_increment, counter, limit);
    note_claim_end(claimed);
    return claimed;
}

}  // namespace

void run_producer(int32_t id)
{
    DriverState &state = driver_state();
    while (claim(&state.requests_to_put, state.items)) {
        note_trace_line(Act::produced);
        call_monitor(simulate_put_with_synch, id);
        note_operation_end();
    }
}

void run_consumer(int32_t id)
{
    DriverState &state = driver_state();
    while (claim(&state.requests_to_get, state.items)) {
        call_monitor(simulate_get_with_synch, id);
        note_operation_end();
        note_trace_line(Act::consumed);
    }
}

}  // namespace pellmar::explore::engine

// Called by the monitor with its lock held.

void simulate_put(int32_t producer_id)
{
    engine::DriverState &state = engine::driver_state();
    ++state.in_buffer;
    ++state.puts;
    engine::note_trace_line(engine::Act::adding, __builtin_frame_address(0));
    engine::note_buffer_action(producer_id, true);
    engine::clear_dead_stack();
}

void simulate_get(int32_t consumer_id)
{
    engine::DriverState &state = engine::driver_state();
    --state.in_buffer;
    ++state.gets;
    engine::note_trace_line(engine::Act::removing, __builtin_frame_address(0));
    engine::note_buffer_action(consumer_id, false);
    engine::clear_dead_stack();
}
