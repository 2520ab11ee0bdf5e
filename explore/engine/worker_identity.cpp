// SPDX-License-Identifier: MIT
#include "explore/engine/worker_identity.h"

#include "explore/engine/schedule_state.h"

namespace pellmar::explore::engine {

namespace {

Worker *calling_worker()
{
    return my_index == nobody || handing_off ? nullptr : &me();
}

}  // namespace

bool own_thread(pthread_t &thread)
{
    Worker *worker = calling_worker();
    if (worker == nullptr) {
        return false;
    }
    // The worker's own address: the same in every process of the search,
    // and no other thread's.
    thread = reinterpret_cast<pthread_t>(worker);  // NOLINT: an identity, compared only
    return true;
}

bool own_tid(pid_t &tid)
{
    if (calling_worker() == nullptr) {
        return false;
    }
    // Above the largest a kernel gives (pid_max is at most 2^22), so no
    // real thread's, and the same in every process of the search.
    constexpr pid_t first_worker_tid = pid_t{1} << 30;
    tid = first_worker_tid + my_index;
    return true;
}

bool own_specific(pthread_key_t key, void *&value)
{
    Worker *worker = calling_worker();
    if (worker == nullptr) {
        return false;
    }
    const auto found = worker->specifics.find(key);
    value = found == worker->specifics.end() ? nullptr : const_cast<void *>(found->second);  // NOLINT: as set
    return true;
}

bool set_own_specific(pthread_key_t key, const void *value)
{
    Worker *worker = calling_worker();
    if (worker == nullptr) {
        return false;
    }
    if (value == nullptr) {
        worker->specifics.erase(key);
    } else {
        worker->specifics[key] = value;
    }
    return true;
}

}  // namespace pellmar::explore::engine
