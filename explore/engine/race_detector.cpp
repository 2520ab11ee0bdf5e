// SPDX-License-Identifier: MIT
#include "explore/engine/race_detector.h"

#include <algorithm>
#include <array>
#include <unordered_map>

namespace schedules::races {

namespace {

using Clock = std::array<uint32_t, most_threads>;

struct Cell {
    int writer = -1;
    uint32_t write_epoch = 0;
    std::size_t write_step = 0;
    Clock reads{};  // each thread's epoch at its last read, 0 for none
    std::array<std::size_t, most_threads> read_steps{};
};

struct Order {
    int threads = 0;
    std::array<Clock, most_threads> clocks{};
    std::unordered_map<const void *, Clock> objects;
    std::unordered_map<uintptr_t, Cell> cells;
};

Order &order()
{
    static Order the_order;
    return the_order;
}

bool known(int thread)
{
    return thread >= 0 && thread < order().threads;
}

void join(Clock &into, const Clock &from)
{
    for (std::size_t index = 0; index < into.size(); ++index) {
        into[index] = std::max(into[index], from[index]);
    }
}

// The race that one byte's earlier accesses make with this one.
std::optional<Race> check_cell(const Cell &cell, int thread, bool write, uintptr_t address)
{
    const Clock &now = order().clocks[static_cast<std::size_t>(thread)];
    if (cell.writer >= 0 && cell.writer != thread &&
        cell.write_epoch > now[static_cast<std::size_t>(cell.writer)]) {
        return Race{address, cell.writer, true, cell.write_step, write};
    }
    if (write) {
        for (int other = 0; other < order().threads; ++other) {
            const auto at = static_cast<std::size_t>(other);
            if (other != thread && cell.reads[at] > now[at]) {
                return Race{address, other, false, cell.read_steps[at], true};
            }
        }
    }
    return std::nullopt;
}

}  // namespace

void reset(int threads)
{
    Order &fresh = order();
    fresh.threads = std::min(threads, most_threads);
    fresh.objects.clear();
    fresh.cells.clear();
    for (std::size_t thread = 0; thread < fresh.clocks.size(); ++thread) {
        fresh.clocks[thread] = Clock{};
        fresh.clocks[thread][thread] = 1;
    }
}

void join_into(int thread, int from)
{
    if (known(thread) && known(from)) {
        join(order().clocks[static_cast<std::size_t>(thread)], order().clocks[static_cast<std::size_t>(from)]);
    }
}

void release(int thread, const void *object)
{
    if (!known(thread)) {
        return;
    }
    Clock &mine = order().clocks[static_cast<std::size_t>(thread)];
    join(order().objects[object], mine);
    ++mine[static_cast<std::size_t>(thread)];
}

void acquire(int thread, const void *object)
{
    if (!known(thread)) {
        return;
    }
    const auto found = order().objects.find(object);
    if (found != order().objects.end()) {
        join(order().clocks[static_cast<std::size_t>(thread)], found->second);
    }
}

std::optional<Race> access(int thread, uintptr_t address, std::size_t size, bool write, std::size_t step)
{
    if (!known(thread)) {
        return std::nullopt;
    }
    const auto at = static_cast<std::size_t>(thread);
    const uint32_t epoch = order().clocks[at][at];
    for (std::size_t offset = 0; offset < size; ++offset) {
        Cell &cell = order().cells[address + offset];
        if (std::optional<Race> race = check_cell(cell, thread, write, address + offset)) {
            return race;
        }
        if (write) {
            cell.writer = thread;
            cell.write_epoch = epoch;
            cell.write_step = step;
            cell.reads = Clock{};
        } else {
            cell.reads[at] = epoch;
            cell.read_steps[at] = step;
        }
    }
    return std::nullopt;
}

}  // namespace schedules::races
