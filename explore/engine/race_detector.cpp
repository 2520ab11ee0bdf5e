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
    bool write_atomic = false;                     // the last write was an atomic operation's
    std::array<bool, most_threads> read_atomic{};  // each thread's last read was
};

// The last atomic store to one atomic object, for the loads that could read
// an older one.
struct Stored {
    int thread = -1;
    uint32_t epoch = 0;
    bool all_seq_cst = true;                      // every atomic store there so far
    std::array<bool, most_threads> read_since{};  // each thread has read the last store
};

// Each thread's release fence (what it had done then) and what its relaxed
// loads read (for an acquire fence), kept among the objects under an
// address of their own so that a state tells them as it tells a lock's.
struct FenceMarks {
    std::array<char, most_threads> released{};
    std::array<char, most_threads> pending{};
};

FenceMarks
    fence_marks;  // NOLINT(cppcoreguidelines-avoid-non-const-global-variables): only its addresses are used

struct Order {
    int threads = 0;
    std::array<Clock, most_threads> clocks{};
    std::unordered_map<const void *, Clock> objects;
    std::unordered_map<const void *, Stored> stores;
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
std::optional<Race> check_cell(const Cell &cell, int thread, bool write, bool atomic, uintptr_t address)
{
    const Clock &now = order().clocks[static_cast<std::size_t>(thread)];
    if (cell.writer >= 0 && cell.writer != thread && !(atomic && cell.write_atomic) &&
        cell.write_epoch > now[static_cast<std::size_t>(cell.writer)]) {
        return Race{address, cell.writer, true, cell.write_step, cell.write_site, write};
    }
    if (write) {
        for (int other = 0; other < order().threads; ++other) {
            const auto at = static_cast<std::size_t>(other);
            if (other != thread && !(atomic && cell.read_atomic[at]) && cell.reads[at] > now[at]) {
                return Race{address, other, false, cell.read_steps[at], cell.read_sites[at], true};
            }
        }
    }
    return std::nullopt;
}

// The keys of `map`, in the order of their addresses.
template <typename Map>
std::vector<typename Map::key_type> sorted_keys(const Map &map)
{
    std::vector<typename Map::key_type> keys;
    keys.reserve(map.size());
    for (const auto &[key, value] : map) {
        keys.push_back(key);
    }
    std::sort(keys.begin(), keys.end());
    return keys;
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
    const std::vector<const void *> objects = sorted_keys(order().objects);
    std::string digest;
    for (auto exposed = first; exposed != order().exposed.end() && *exposed < address + size; ++exposed) {
        const uintptr_t at = *exposed;
        const Cell &cell = order().cells.at(at);
        digest += std::to_string(at - address) + ":";
        if (cell.writer >= 0) {
            // Appended piece by piece: gcc 12's -O3 misreads a literal + string
            // as an overlapping copy.
            digest.append(cell.write_atomic ? "a" : "w")
                .append(std::to_string(cell.writer))
                .append(heard_of(cell.writer, cell.write_epoch, objects));
        }
        for (int reader = 0; reader < order().threads; ++reader) {
            const uint32_t epoch = cell.reads[static_cast<std::size_t>(reader)];
            if (epoch != 0) {
                digest.append(cell.read_atomic[static_cast<std::size_t>(reader)] ? "q" : "r")
                    .append(std::to_string(reader))
                    .append(heard_of(reader, epoch, objects));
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
    fresh.stores.clear();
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

namespace {

bool acquires(MemoryOrder ordering)
{
    return ordering != MemoryOrder::relaxed && ordering != MemoryOrder::release;
}

bool releases(MemoryOrder ordering)
{
    return ordering == MemoryOrder::release || ordering == MemoryOrder::acq_rel ||
           ordering == MemoryOrder::seq_cst;
}

}  // namespace

MemoryOrder memory_order_of(int ordering)
{
    constexpr int order_bits = 0xffff;  // above them, the compiler's hints (x86's lock elision)
    const int plain = ordering & order_bits;
    return plain <= static_cast<int>(MemoryOrder::seq_cst) ? static_cast<MemoryOrder>(plain)
                                                           : MemoryOrder::relaxed;
}

namespace {

const void *released_mark(int thread)
{
    return &fence_marks.released[static_cast<std::size_t>(thread)];
}

const void *pending_mark(int thread)
{
    return &fence_marks.pending[static_cast<std::size_t>(thread)];
}

// What a load or a read-modify-write reads: learnt now when its order
// acquires, else kept for an acquire fence.
void read_from(int thread, const void *object, MemoryOrder ordering)
{
    const auto found = order().objects.find(object);
    if (found == order().objects.end()) {
        return;
    }
    const Clock carried = found->second;
    join(order().objects[pending_mark(thread)], carried);
    if (acquires(ordering)) {
        join(order().clocks[static_cast<std::size_t>(thread)], carried);
    }
}

// What a store or a read-modify-write releases: its thread's doing when its
// order releases, else what its thread had done at its last release fence.
const Clock *released_by(int thread, MemoryOrder ordering)
{
    if (releases(ordering)) {
        return &order().clocks[static_cast<std::size_t>(thread)];
    }
    const auto found = order().objects.find(released_mark(thread));
    return found == order().objects.end() ? nullptr : &found->second;
}

void note_store(int thread, const void *object, MemoryOrder ordering)
{
    Stored &stored = order().stores[object];
    const auto at = static_cast<std::size_t>(thread);
    stored.thread = thread;
    stored.epoch = order().clocks[at][at];
    stored.all_seq_cst = stored.all_seq_cst && ordering == MemoryOrder::seq_cst;
    stored.read_since = {};
    stored.read_since[at] = true;
}

void advance(int thread, MemoryOrder ordering)
{
    if (releases(ordering)) {
        ++order().clocks[static_cast<std::size_t>(thread)][static_cast<std::size_t>(thread)];
    }
}

}  // namespace

void atomic_load(int thread, const void *object, MemoryOrder ordering)
{
    if (!known(thread)) {
        return;
    }
    read_from(thread, object, ordering);
    if (const auto found = order().stores.find(object); found != order().stores.end()) {
        found->second.read_since[static_cast<std::size_t>(thread)] = true;
    }
}

void atomic_store(int thread, const void *object, MemoryOrder ordering)
{
    if (!known(thread)) {
        return;
    }
    const Clock *released = released_by(thread, ordering);
    order().objects[object] = released == nullptr ? Clock{} : *released;
    note_store(thread, object, ordering);
    advance(thread, ordering);
}

void atomic_read_modify_write(int thread, const void *object, MemoryOrder ordering)
{
    if (!known(thread)) {
        return;
    }
    read_from(thread, object, ordering);
    if (const Clock *released = released_by(thread, ordering)) {
        join(order().objects[object], *released);
    }
    note_store(thread, object, ordering);
    advance(thread, ordering);
}

void fence(int thread, MemoryOrder ordering)
{
    if (!known(thread)) {
        return;
    }
    if (acquires(ordering)) {
        const auto found = order().objects.find(pending_mark(thread));
        if (found != order().objects.end()) {
            join(order().clocks[static_cast<std::size_t>(thread)], found->second);
        }
    }
    if (releases(ordering)) {
        order().objects[released_mark(thread)] = order().clocks[static_cast<std::size_t>(thread)];
        advance(thread, ordering);
    }
}

bool could_read_older(int thread, const void *object, MemoryOrder ordering)
{
    const auto found = order().stores.find(object);
    if (!known(thread) || found == order().stores.end()) {
        return false;  // the last store there is a plain one, which a load that does not race has heard of
    }
    const Stored &stored = found->second;
    const auto at = static_cast<std::size_t>(thread);
    const bool heard = order().clocks[at][static_cast<std::size_t>(stored.thread)] >= stored.epoch;
    return !heard && !stored.read_since[at] && !(ordering == MemoryOrder::seq_cst && stored.all_seq_cst);
}

void forget(uintptr_t address, std::size_t size)
{
    if (order().cells.empty()) {
        return;
    }
    for (uintptr_t at = address; at < address + size; ++at) {
        order().cells.erase(at);
        order().exposed.erase(at);
        order().stores.erase(reinterpret_cast<const void *>(at));  // NOLINT: an address, compared only
    }
}

std::string stores_digest()
{
    std::string digest;
    for (const void *object : sorted_keys(order().stores)) {
        const Stored &stored = order().stores.at(object);
        digest
            .append(std::to_string(reinterpret_cast<uintptr_t>(object)))  // NOLINT: an address
            .append(stored.all_seq_cst ? "s" : "m")
            .append(std::to_string(stored.thread));
        for (int other = 0; other < order().threads; ++other) {
            const auto at = static_cast<std::size_t>(other);
            const bool heard = order().clocks[at][static_cast<std::size_t>(stored.thread)] >= stored.epoch;
            digest.push_back(static_cast<char>('0' + (heard ? 1 : 0) + (stored.read_since[at] ? 2 : 0)));
        }
        digest += ";";
    }
    return digest;
}

std::optional<Race> access(int thread, uintptr_t address, std::size_t size, bool write, std::size_t step,
                           bool locked, uintptr_t site, bool atomic)
{
    if (!known(thread)) {
        return std::nullopt;
    }
    const auto at = static_cast<std::size_t>(thread);
    const uint32_t epoch = order().clocks[at][at];
    for (std::size_t offset = 0; offset < size; ++offset) {
        Cell &cell = order().cells[address + offset];
        const bool was_exposed = cell.shared && cell.unlocked;
        cell.first_thread = cell.first_thread < 0 ? thread : cell.first_thread;
        cell.shared = cell.shared || cell.first_thread != thread;
        cell.unlocked = cell.unlocked || !locked;
        if (!was_exposed && cell.shared && cell.unlocked) {
            order().exposed.insert(address + offset);
        }
        if (std::optional<Race> race = check_cell(cell, thread, write, atomic, address + offset)) {
            return race;
        }
        if (write && !atomic && !order().stores.empty()) {
            order().stores.erase(reinterpret_cast<const void *>(address + offset));  // NOLINT: an address
        }
        if (write) {
            cell.writer = thread;
            cell.write_epoch = epoch;
            cell.write_step = step;
            cell.write_site = site;
            cell.write_atomic = atomic;
            cell.reads = Clock{};
        } else {
            cell.reads[at] = epoch;
            cell.read_steps[at] = step;
            cell.read_sites[at] = site;
            cell.read_atomic[at] = atomic;
        }
    }
    return std::nullopt;
}

}  // namespace pellmar::explore::engine::races
