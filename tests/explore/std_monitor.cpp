// SPDX-License-Identifier: MIT
// A correct monitor on std::mutex and std::condition_variable, whose waits
// and notifications run inside the C++ library, out of the explorer's reach.
#include "pellmar.h"

#include <condition_variable>
#include <mutex>

namespace {
std::mutex monitor;
std::condition_variable room;
std::condition_variable items;
std::mutex claims;
int32_t held = 0;
int32_t size = 0;
}  // namespace

void init_synch(int32_t capacity)
{
    size = capacity;
}

void end_synch(void) {}

void simulate_put_with_synch(int32_t producer_id)
{
    std::unique_lock<std::mutex> lock(monitor);
    room.wait(lock, [] { return held < size; });
    ++held;
    simulate_put(producer_id);
    items.notify_one();
}

void simulate_get_with_synch(int32_t consumer_id)
{
    std::unique_lock<std::mutex> lock(monitor);
    items.wait(lock, [] { return held > 0; });
    --held;
    simulate_get(consumer_id);
    room.notify_one();
}

bool atomic_increment(int32_t *counter, int32_t limit)
{
    const std::lock_guard<std::mutex> lock(claims);
    const bool claimed = *counter < limit;
    if (claimed) {
        ++*counter;
    }
    return claimed;
}
