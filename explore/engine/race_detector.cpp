// SPDX-License-Identifier: MIT
#include "explore/engine/race_detector.h"

#include <algorithm>
#include <array>
#include <set>
#include <unordered_map>
#include <vector>

namespace pellmar::explore::engine::races {

namespace {

using Clock = std::array<uint32_t, most_threads>;

struct Cell {
    int writer = -1;
    uint32_t write_epoch = 0;
    std::size_t write_step = 0;
    uintptr_t write_site = 0;
    Clock reads{};  // each thread's epoch at its last read, 0 for none
    std::array<std::size_t, most_threads> read_steps{};
    std::array<uintptr_t, most_threads> read_sites{};
    int first_thread = -1;
    bool shared = false;    // touched by more than one thread
    bool unlocked = false;  // touched without a lock held
};

struct Order {
    int threads = 0;
    std::array<Clock, most_threads> clocks{};
    std::unordered_map<const void *, Clock> objects;
    std::unordered_map<uintptr_t, Cell> cells;
    // The cells both shared and touched without a lock, in address order:
    // the only ones whose history enters a state.
    std::set<uintptr_t> exposed;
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
        return Race{address, cell.writer, true, cell.write_step, cell.write_site, write};
    }
    if (write) {
        for (int other = 0; other < order().threads; ++other) {
            const auto at = static_cast<std::size_t>(other);
            if (other != thread && cell.reads[at] > now[at]) {
                return Race{address, other, false, cell.read_steps[at], cell.read_sites[at], true};
            }
        }
    }
    return std::nullopt;
}

// Who has heard of `thread`'s access at `epoch`: a bit a thread, then a
// bit an object in the order of their addresses.
std::string heard_of(int thread, uint32_t epoch, const std::vector<const void *> &objects)
{
    std::string bits;
    const auto at = static_cast<std::size_t>(thread);
    for (int other = 0; other < order().threads; ++other) {
        bits.push_back(order().clocks[static_cast<std::size_t>(other)][at] >= epoch ? '1' : '0');
    }
    for (const void *object : objects) {
        bits.push_back(order().objects.at(object)[at] >= epoch ? '1' : '0');
    }
    return bits;
}

}  // namespace

std::string visibility(uintptr_t address, std::size_t size)
{
    const auto first = order().exposed.lower_bound(address);
    if (first == order().exposed.end() || *first >= address + size) {
        return {};
    }
    std::vector<const void *> objects;
    objects.reserve(order().objects.size());
    for (const auto &[object, clock] : order().objects) {
        objects.push_back(object);
    }
    std::sort(objects.begin(), objects.end());
    std::string digest;
    for (auto exposed = first; exposed != order().exposed.end() && *exposed < address + size; ++exposed) {
        const uintptr_t at = *exposed;
        const Cell &cell = order().cells.at(at);
        digest += std::to_string(at - address) + ":";
        if (cell.writer >= 0) {
            // Appended piece by piece: gcc 12's -O3 misreads a literal + string
            // as an overlapping copy.
            digest.append("w")
                .append(std::to_string(cell.writer))
                .append(heard_of(cell.writer, cell.write_epoch, objects));
        }
        for (int reader = 0; reader < order().threads; ++reader) {
            const uint32_t epoch = cell.reads[static_cast<std::size_t>(reader)];
            if (epoch != 0) {
                digest.append("r").append(std::to_string(reader)).append(heard_of(reader, epoch, objects));
            }
        }
        digest += ";";
    }
    return digest;
}

void reset(int threads)
{
    Order &fresh = order();
    fresh.threads = std::min(threads, most_threads);
    fresh.objects.clear();
    fresh.cells.clear();
    fresh.exposed.clear();
    for (std::size_t thread = 0; thread < fresh.clocks.size(); ++thread) {
        fresh.clocks[thread] = Clock{};
        fresh.clocks[thread][thread] = 1;
    }
}

void join_into(int thread, int from)
{
    if (known(thread) && known(from)) {
        join(order().clocks[static_cast<std::size_t>(thread)],
             order().clocks[static_cast<std::size_t>(from)]);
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

std::optional<Race> access(int thread, uintptr_t address, std::size_t size, bool write, std::size_t step,
                           bool locked, uintptr_t site)
{
    if (!known(thread)) {
        return std::nullopt;
    }
    const auto at = static_cast<std::size_t>(thread);
    const uint32_t epoch = order().clocks[at][at];
    for (std::size_t offset = 0; offset < size; ++offset) {
        Cell &cell = order().cells[address + offset];
        cell.first_thread = cell.first_thread < 0 ? thread : cell.first_thread;
        cell.shared = cell.shared || cell.first_thread != thread;
        const bool was_exposed = cell.shared && cell.unlocked;
        cell.unlocked = cell.unlocked || !locked;
        if (!was_exposed && cell.shared && cell.unlocked) {
            order().exposed.insert(address + offset);
        }
        if (std::optional<Race> race = check_cell(cell, thread, write, address + offset)) {
            return race;
        }
        if (write) {
            cell.writer = thread;
            cell.write_epoch = epoch;
            cell.write_step = step;
            cell.write_site = site;
            cell.reads = Clock{};
        } else {
            cell.reads[at] = epoch;
            cell.read_steps[at] = step;
            cell.read_sites[at] = site;
        }
    }
    return std::nullopt;
}

}  // namespace pellmar::explore::engine::races
