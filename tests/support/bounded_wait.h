// SPDX-License-Identifier: MIT
// Waiting with deadlines, so that a hang fails a test instead of stalling it.
#ifndef PELLMAR_TESTS_BOUNDED_WAIT_H
#define PELLMAR_TESTS_BOUNDED_WAIT_H

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <thread>
#include <utility>

namespace pellmar_test {

using namespace std::chrono_literals;

// Generous: these machines are shared and sometimes very slow.
inline constexpr std::chrono::seconds hang_bound = 60s;

// Polls `condition` until it holds or `timeout` passes; returns whether it held.
inline bool wait_until(const std::function<bool()> &condition, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// Checks that `condition` stays false for `period`: evidence that a thread
// is blocked, given after a handshake has brought it to the blocking call.
inline bool stays_false(const std::function<bool()> &condition, std::chrono::milliseconds period)
{
    return !wait_until(condition, period);
}

// A thread that records when its work has returned, and whose join is
// bounded: a thread that never returns ends the test process with a message,
// since it cannot be joined, nor abandoned while it waits on objects that
// the test would go on to destroy.
class BoundedThread {
public:
    explicit BoundedThread(std::function<void()> work)
        : thread_([this, work = std::move(work)] {
              started_.store(true);
              work();
              returned_.store(true);
          })
    {
    }
    BoundedThread(const BoundedThread &) = delete;
    BoundedThread &operator=(const BoundedThread &) = delete;
    ~BoundedThread() { join_within(hang_bound); }

    bool started() const { return started_.load(); }
    bool returned() const { return returned_.load(); }

    void join_within(std::chrono::milliseconds timeout)
    {
        if (!thread_.joinable()) {
            return;
        }
        if (!wait_until([this] { return returned(); }, timeout)) {
            std::fprintf(stderr, "FATAL: a thread did not return within %lld ms: deadlock or lost wake-up\n",
                         static_cast<long long>(timeout.count()));
            std::abort();
        }
        thread_.join();
    }

private:
    std::atomic<bool> started_{false};
    std::atomic<bool> returned_{false};
    std::thread thread_;
};

}  // namespace pellmar_test

#endif
