// SPDX-License-Identifier: MIT
// A monitor of a user's own, in C++, for test-pellmar built with it: the
// standard library's mutex and condition variables, each wait with its
// predicate.
#include <pellmar.h>

#include <condition_variable>
#include <mutex>

namespace {

std::mutex guard;
std::condition_variable room;   // producers wait here while it is full
std::condition_variable items;  // consumers wait here while it is empty
std::int32_t held = 0;
std::int32_t size = 0;
std::mutex claim_guard;

}  // namespace

void init_synch(std::int32_t capacity)
{
    size = capacity;
}

void end_synch() {}

void simulate_put_with_synch(std::int32_t producer_id)
{
    std::unique_lock lock(guard);
    room.wait(lock, [] { return held < size; });
    ++held;
    simulate_put(producer_id);
    items.notify_one();
}

void simulate_get_with_synch(std::int32_t consumer_id)
{
    std::unique_lock lock(guard);
    items.wait(lock, [] { return held > 0; });
    --held;
    simulate_get(consumer_id);
    room.notify_one();
}

bool atomic_increment(std::int32_t *counter, std::int32_t limit)
{
    const std::lock_guard lock(claim_guard);
    if (*counter >= limit) {
        return false;
    }
    ++*counter;
    return true;
}
