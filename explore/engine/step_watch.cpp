// SPDX-License-Identifier: MIT
#include "explore/engine/step_watch.h"

#include "explore/engine/schedule_search.h"

#include <poll.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <ctime>
#include <new>

namespace pellmar::explore::engine::watch {

namespace {

// Far more than the processes that run at once: a search's process and
// its one running schedule, for each processor.
constexpr int slot_count = 1024;
// How often the watcher looks at the table while it waits: a hang is named
// within this of its bound.
constexpr int look_every_ms = 100;
// Without a pidfd to wake it, the watcher looks for the child's end this
// often.
constexpr int look_without_pidfd_ms = 5;

struct Slot {
    std::atomic<int32_t> taken{0};
    std::atomic<pid_t> pid{0};           // the process that holds it now
    std::atomic<int64_t> started_ms{0};  // its step's start; 0: none
    std::atomic<pid_t> hung{0};          // killed by the watcher for its step
};

// NOLINTBEGIN(cppcoreguidelines-avoid-non-const-global-variables): one per process
Slot *table = nullptr;  // shared with every process forked after it is mapped
int own_slot = -1;
// NOLINTEND(cppcoreguidelines-avoid-non-const-global-variables)

int64_t now_ms()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t{now.tv_sec} * 1000 + now.tv_nsec / 1000000;
}

// Kills each process of the table whose step has outlived the bound, its
// slot marked first.
void look()
{
    const int64_t bound_ms = int64_t{hang_bound()} * 1000;
    const int64_t now = now_ms();
    for (int index = 0; index < slot_count; ++index) {
        Slot &slot = table[index];
        const pid_t pid = slot.pid.load();
        const int64_t started = slot.started_ms.load();
        if (slot.taken.load() == 0 || pid <= 0 || started == 0 || now - started <= bound_ms ||
            slot.hung.load() == pid) {
            continue;
        }
        slot.hung.store(pid);
        // Still that process's: its parent takes the slot back before it
        // reaps it, so the pid is not yet another's.
        if (slot.pid.load() == pid) {
            kill(pid, SIGKILL);
        }
    }
}

bool ended(pid_t child)
{
    siginfo_t info{};
    const int got = waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT);
    return (got == 0 && info.si_pid == child) || (got != 0 && errno != EINTR);
}

}  // namespace

int take_slot()
{
    if (table == nullptr) {
        void *memory = mmap(nullptr, sizeof(Slot) * slot_count, PROT_READ | PROT_WRITE,
                            MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (memory == MAP_FAILED) {
            return -1;
        }
        table = new (memory) Slot[slot_count];
    }
    for (int index = 0; index < slot_count; ++index) {
        int32_t free = 0;
        if (table[index].taken.compare_exchange_strong(free, 1)) {
            table[index].pid.store(0);
            table[index].started_ms.store(0);
            table[index].hung.store(0);
            return index;
        }
    }
    return -1;
}

bool wait_watching(pid_t child, int readable)
{
    const int end = static_cast<int>(syscall(SYS_pidfd_open, child, 0));
    pollfd waits[2] = {{readable, POLLIN, 0}, {end, POLLIN, 0}};
    const int wait_ms = end < 0 ? look_without_pidfd_ms : look_every_ms;
    bool read_ready = false;
    for (;;) {
        if (table != nullptr) {
            look();
        }
        if (poll(waits, 2, wait_ms) > 0 && waits[0].revents != 0) {
            read_ready = true;
            break;
        }
        if (ended(child)) {
            break;
        }
    }
    if (end >= 0) {
        close(end);
    }
    return read_ready;
}

bool release_slot(int slot, pid_t child)
{
    if (slot < 0 || table == nullptr) {
        return false;
    }
    const bool hung = table[slot].hung.load() == child;
    table[slot].pid.store(0);
    table[slot].started_ms.store(0);
    table[slot].hung.store(0);
    table[slot].taken.store(0);
    return hung;
}

void hold_slot(int slot)
{
    own_slot = table == nullptr ? -1 : slot;
    if (own_slot >= 0) {
        table[own_slot].started_ms.store(now_ms());
        table[own_slot].hung.store(0);
        table[own_slot].pid.store(getpid());
    }
}

int held_slot()
{
    return own_slot;
}

void step_starts()
{
    if (own_slot >= 0) {
        table[own_slot].started_ms.store(now_ms());
    }
}

void no_step()
{
    if (own_slot >= 0) {
        table[own_slot].started_ms.store(0);
    }
}

bool take_back_slot(pid_t child)
{
    if (own_slot < 0) {
        return false;
    }
    Slot &slot = table[own_slot];
    const bool hung = slot.hung.load() == child;
    slot.started_ms.store(now_ms());
    slot.pid.store(getpid());
    slot.hung.store(0);
    return hung;
}

}  // namespace pellmar::explore::engine::watch
