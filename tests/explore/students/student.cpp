// SPDX-License-Identifier: MIT
// A bounded buffer as a student writes it in C++ against pellmar.h, on the
// standard library's mutex and condition variables. The cause table of
// explore_causes.py writes its mistakes into copies of it, each at a line
// marked here by a comment.
#include "pellmar.h"

#include <condition_variable>
#include <mutex>

namespace {

std::mutex buffer_mutex;
std::condition_variable room_left;
std::condition_variable item_ready;
std::mutex request_mutex;
int32_t stored = 0;
int32_t room = 0;

}  // namespace

void init_synch(int32_t capacity)
{
    room = capacity;
    stored = 0;
}

void end_synch() {}

void simulate_put_with_synch(int32_t producer_id)
{
    std::unique_lock<std::mutex> hold(buffer_mutex);
    while (stored >= room) {  // put-test
        room_left.wait(hold);  // put-wait
    }
    ++stored;
    simulate_put(producer_id);  // put-action
    item_ready.notify_one();  // put-signal
}

void simulate_get_with_synch(int32_t consumer_id)
{
    std::unique_lock<std::mutex> hold(buffer_mutex);
    while (stored <= 0) {  // get-test
        item_ready.wait(hold);  // get-wait
    }
    --stored;
    simulate_get(consumer_id);  // get-action
    room_left.notify_one();  // get-signal
}

bool atomic_increment(int32_t *counter, int32_t limit)
{
    std::lock_guard<std::mutex> hold(request_mutex);  // claim-lock
    if (*counter >= limit) {
        return false;
    }
    *counter += 1;  // claim-change
    return true;
}
