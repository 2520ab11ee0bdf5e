// SPDX-License-Identifier: MIT
#include "explore/engine/process_tree.h"

#include "explore/engine/monitor_process.h"
#include "explore/engine/schedule_calls.h"
#include "explore/engine/schedule_order.h"
#include "explore/engine/stack_state.h"
#include "explore/engine/state_graph.h"
#include "explore/engine/step_watch.h"

#include <sched.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <new>
#include <optional>

// The calls themselves, not the monitor's controlled ones (ld --wrap takes
// them over for the whole program): the tree's lock is also taken while a
// worker runs, whose own yield or kill would be a call it may not make.
// NOLINTBEGIN(bugprone-reserved-identifier): ld --wrap's names
extern "C" int __real_sched_yield();
extern "C" int __real_kill(pid_t pid, int signal_number);
// NOLINTEND(bugprone-reserved-identifier)

namespace pellmar::explore::engine::tree {

namespace {

// The longest path a process of the tree keeps; the scheduler ends a
// schedule long before (schedule_search.cpp's step limit).
constexpr std::size_t most_path = 100001;
// The table of states starts with this many entries and doubles, each
// generation after the one before in one reserved mapping, up to the last.
constexpr unsigned first_table_log = 14;
constexpr unsigned last_table_log = 26;
// The words of the messages to the search, reserved (and used only as
// written).
constexpr std::size_t most_log_words = std::size_t{1} << 30;
// Processes of the tree that run beside one another, and those that wait
// for the ones they started: each holds a place (a slot) while it lives.
// With every slot taken, a process takes its ways one after another.
constexpr std::size_t most_slots = 1024;

struct Entry {
    uint64_t first = 0;
    uint64_t second = 0;
    uint32_t id_plus_one = 0;  // 0: free
    uint32_t unused = 0;
};

// A process that runs beside the others, with the children it waits for
// one after another, which run in its place meanwhile: where the one that
// runs has come to, for the parent that judges its end.
struct Slot {
    bool in_use = false;
    // Its processor given back to the pool while the one of it that runs
    // waits for children beside it; whoever runs in it next takes one again.
    bool released = false;
    pid_t clean_end = 0;  // the last process in it that ended by end_process
    uint32_t last_state = no_state;
    uint64_t last_state_step = 0;
    uint64_t depth = 0;
    uint32_t path[most_path];
};

// A lock that processes share, held by a process id: one that dies with it
// (the hang bound's SIGKILL, a crash) leaves it to the next, once it is gone.
struct SharedLock {
    std::atomic<pid_t> owner{0};
};

// What the processes of one tree share, in memory mapped before the first
// fork; everything here, the table and the log are written under `lock`.
struct Shared {
    SharedLock lock;
    uint64_t schedules = 0;
    uint64_t longest = 0;
    std::array<uint64_t, role_rule_count> rules_taken{};
    uint32_t states = 0;
    unsigned table_log = first_table_log;
    uint64_t table_offset = 0;  // in entries, from the reserved mapping's start
    bool table_full = false;
    bool log_full = false;
    uint64_t log_length = 0;  // in words, of whole messages
    bool remember = false;
    bool stop_at_first = false;
    bool keep_edges = false;
    // Ways taken beside one another: only where the search keeps its edges,
    // from which what it shows is chosen whatever order its processes ran in.
    bool side_by_side = false;
    bool stop = false;
    uint64_t step_limit = 0;
    uint64_t departed = 0;  // bit k: a departure of kind k has been sent
};

// The processors that the searches of a process share: a process of a tree
// takes one to run beside the others only when one is free.
struct Pool {
    std::atomic<int64_t> free{0};
};

Pool *shared_pool = nullptr;  // NOLINT(cppcoreguidelines-avoid-non-const-global-variables): inherited by fork

enum class Message : uint32_t { edge = 1, failure = 2, departure = 3 };

struct Beside {
    pid_t pid;
    Slot *slot;
    int watched;  // its own slot of the step watch's table
};

// This process's own part.
struct Own {
    bool in_tree = false;
    pid_t pid = 0;
    Shared *shared = nullptr;
    Slot *slots = nullptr;
    Slot *slot = nullptr;    // the one it runs in
    bool owns_slot = false;  // the first process of its slot, which holds the slot's processor
    Pool *pool = nullptr;
    bool own_pool = false;
    Entry *table = nullptr;     // the reserved mapping
    uint32_t *log = nullptr;    // the messages to the search
    std::vector<uint32_t> out;  // the message being made
    uint32_t last_state = no_state;
    std::size_t last_state_step = 0;
    std::size_t depth = 0;
    cpu_set_t allowed{};  // the processors the search may use, before its processes keep to one
};

Own own;  // NOLINT(cppcoreguidelines-avoid-non-const-global-variables): one per process

// Whether process `pid` has ended: gone, or a child of this process that
// has ended and is not waited for yet (which this process, waiting for the
// lock, would never come to).
bool gone(pid_t pid)
{
    siginfo_t ended{};
    if (waitid(P_PID, static_cast<id_t>(pid), &ended, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        ended.si_pid == pid) {
        return true;
    }
    return __real_kill(pid, 0) != 0 && errno == ESRCH;
}

class Locked {
public:
    Locked()
    {
        SharedLock &lock = own.shared->lock;
        for (unsigned tries = 0;; ++tries) {
            pid_t holder = 0;
            if (lock.owner.compare_exchange_weak(holder, own.pid)) {
                return;
            }
            if (tries >= 100) {
                if (holder != 0 && gone(holder) && lock.owner.compare_exchange_strong(holder, own.pid)) {
                    return;  // its holder died with it
                }
                __real_sched_yield();
            }
        }
    }
    ~Locked() { own.shared->lock.owner.store(0); }
    Locked(const Locked &) = delete;
    Locked &operator=(const Locked &) = delete;
};

// ---- the processors -------------------------------------------------------

bool take_spare_processor()
{
    int64_t free = own.pool->free.load();
    while (free > 0) {
        if (own.pool->free.compare_exchange_weak(free, free - 1)) {
            return true;
        }
    }
    return false;
}

void give_processor()
{
    own.pool->free.fetch_add(1);
}

// A slot, a processor and a slot of the step watch (`watched`) for a child
// beside this process, or none: a child runs beside only where the bound
// on its steps is kept as on this process's.
Slot *spare_slot(int &watched)
{
    if (!own.shared->side_by_side || watch::held_slot() < 0 || !take_spare_processor()) {
        return nullptr;
    }
    watched = watch::take_slot();
    if (watched >= 0) {
        const Locked locked;
        for (std::size_t index = 1; index < most_slots; ++index) {
            if (!own.slots[index].in_use) {
                own.slots[index].in_use = true;
                return &own.slots[index];
            }
        }
    }
    watch::release_slot(watched, 0);
    watched = -1;
    give_processor();
    return nullptr;
}

void free_slot(Slot &slot)
{
    const Locked locked;
    slot.in_use = false;
}

// ---- the messages ---------------------------------------------------------

std::size_t reserved_entries()
{
    return std::size_t{1} << (last_table_log + 1);
}

// 128 bits of the key: two states share them only by a chance far below
// anything a search could meet.
std::pair<uint64_t, uint64_t> digest(const std::string &key)
{
    const std::string bits = stack_digest(key.data(), key.data() + key.size());
    std::pair<uint64_t, uint64_t> halves{0, 0};
    if (bits.size() == 2 * sizeof(uint64_t)) {
        std::memcpy(&halves.first, bits.data(), sizeof(uint64_t));
        std::memcpy(&halves.second, bits.data() + sizeof(uint64_t), sizeof(uint64_t));
    }
    return halves;
}

// The message made so far, into the log whole: its length is counted only
// once every word of it is there, so a process that dies while it writes
// leaves none of it.
void send()
{
    Shared &shared = *own.shared;
    const Locked locked;
    if (shared.log_length + own.out.size() > most_log_words) {
        shared.log_full = true;
        shared.stop = true;
    } else {
        std::memcpy(own.log + shared.log_length, own.out.data(), own.out.size() * sizeof(uint32_t));
        shared.log_length += own.out.size();
    }
    own.out.clear();
}

void send(std::initializer_list<uint32_t> words)
{
    own.out.insert(own.out.end(), words);
    send();
}

void send_with_path(std::initializer_list<uint32_t> words, const Slot &slot)
{
    own.out.insert(own.out.end(), words);
    own.out.push_back(static_cast<uint32_t>(slot.depth));
    own.out.insert(own.out.end(), slot.path, slot.path + slot.depth);
    send();
}

// The state a process at `slot`'s place stepped from, and the way it took.
std::pair<uint32_t, uint32_t> step_from(const Slot &slot)
{
    if (slot.last_state != no_state && slot.last_state_step < slot.depth) {
        return {slot.last_state, slot.path[slot.last_state_step]};
    }
    return {no_state, 0};
}

// The failure of the process at `slot`'s place: the way it took from its
// last state, and its whole path.
void send_failure(FindingKind kind, const Slot &slot)
{
    Shared &shared = *own.shared;
    const auto [from, way] = step_from(slot);
    send_with_path({static_cast<uint32_t>(Message::failure), static_cast<uint32_t>(kind), from, way}, slot);
    const Locked locked;
    if (shared.stop_at_first) {
        shared.stop = true;
    } else if (!shared.remember && slot.depth > 0) {
        // Without states remembered, only a shorter failure is of interest now.
        shared.step_limit = std::min<uint64_t>(shared.step_limit, slot.depth - 1);
    }
}

void count_schedule()
{
    const Locked locked;
    ++own.shared->schedules;
}

// A process that ended without end_process: a crash, or a hang that the
// step watch ended (`hung`: it killed the process for that).
void judge_end(pid_t child, int status, const Slot &slot, bool hung)
{
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0 && slot.clean_end == child) {
        return;
    }
    count_schedule();
    hung = hung && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    send_failure(hung ? FindingKind::hang : FindingKind::crash, slot);
    if (hung) {
        // Each hang costs the whole bound: the first is the one shown.
        const Locked locked;
        own.shared->stop = true;
    }
}

// Waits for a child of the tree to end and judges it: `watched` is the
// child's own slot of the step watch beside this process, or -1 for one
// that ran in this process's place. The slot comes back before the child
// is reaped, while its pid is still its own.
void reap_and_judge(pid_t child, const Slot &slot, int watched)
{
    siginfo_t info{};
    while (waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
    }
    const bool hung = watched >= 0 ? watch::release_slot(watched, child) : watch::take_back_slot(child);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    judge_end(child, status, slot, hung);
}

void restore_place()
{
    own.slot->last_state = own.last_state;
    own.slot->last_state_step = own.last_state_step;
    own.slot->depth = own.depth;
}

// After a child that ran in this process's slot: its processor is this
// process's again.
void take_back_processor()
{
    if (own.slot->released) {
        own.slot->released = false;
        own.pool->free.fetch_sub(1);
    }
}

// ---- the table ------------------------------------------------------------

Entry *current_table()
{
    return own.table + own.shared->table_offset;
}

// Inserts into a table of 2^log entries; the id of the state there.
std::pair<uint32_t, bool> find_or_add(Entry *table, unsigned log, uint64_t first, uint64_t second,
                                      uint32_t id)
{
    const std::size_t mask = (std::size_t{1} << log) - 1;
    for (std::size_t slot = first & mask;; slot = (slot + 1) & mask) {
        Entry &entry = table[slot];
        if (entry.id_plus_one == 0) {
            entry = Entry{first, second, id + 1, 0};
            return {id, true};
        }
        if (entry.first == first && entry.second == second) {
            return {entry.id_plus_one - 1, false};
        }
    }
}

// The next generation of the table, twice the size, after the last one in
// the reserved mapping; the old one's memory goes back.
bool grow_table()
{
    Shared &shared = *own.shared;
    if (shared.table_log >= last_table_log) {
        return false;
    }
    Entry *old = current_table();
    const std::size_t old_size = std::size_t{1} << shared.table_log;
    const uint64_t offset = shared.table_offset + old_size;
    Entry *next = own.table + offset;
    // Empty, also after a process that died while it filled it.
    madvise(next, 2 * old_size * sizeof(Entry), MADV_REMOVE);
    for (std::size_t slot = 0; slot < old_size; ++slot) {
        if (old[slot].id_plus_one != 0) {
            find_or_add(next, shared.table_log + 1, old[slot].first, old[slot].second,
                        old[slot].id_plus_one - 1);
        }
    }
    shared.table_offset = offset;
    ++shared.table_log;
    madvise(old, old_size * sizeof(Entry), MADV_REMOVE);
    return true;
}

// The state's number and whether it is new; none when the table is full.
std::optional<std::pair<uint32_t, bool>> add_state(uint64_t first, uint64_t second)
{
    Shared &shared = *own.shared;
    const Locked locked;
    if (2 * (std::size_t{shared.states} + 1) > (std::size_t{1} << shared.table_log) && !grow_table()) {
        shared.table_full = true;
        shared.stop = true;
        return std::nullopt;
    }
    const auto found = find_or_add(current_table(), shared.table_log, first, second, shared.states);
    if (found.second) {
        ++shared.states;
    }
    return found;
}

template <typename Type>
Type *shared_memory(std::size_t bytes)
{
    void *memory =
        mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    return memory == MAP_FAILED ? nullptr : static_cast<Type *>(memory);
}

// The messages of the tree's processes, into `grown`.
void read_messages(const uint32_t *words, std::size_t words_written, Grown &grown)
{
    std::size_t at = 0;
    auto next = [&]() { return at < words_written ? words[at++] : 0; };
    auto path = [&]() {
        const std::size_t length = std::min<std::size_t>(next(), words_written - at);
        std::vector<uint32_t> taken(words + at, words + at + length);
        at += length;
        return taken;
    };
    while (at < words_written) {
        switch (static_cast<Message>(next())) {
            case Message::edge: {
                const uint32_t from = next();
                const uint32_t way = next();
                grown.edges.push_back({from, way, next()});
                break;
            }
            case Message::failure:
            case Message::departure: {
                const bool failure = words[at - 1] == static_cast<uint32_t>(Message::failure);
                FoundFailure found;
                found.kind = static_cast<FindingKind>(next());
                found.from = next();
                found.way = next();
                found.path = path();
                (failure ? grown.failures : grown.departure_steps).push_back(std::move(found));
                break;
            }
            default:
                grown.error = "the search's processes sent a message it cannot read";
                return;
        }
    }
}

// The first path of each departure, as sent: where the search's processes
// ran one at a time and kept no edges.
void first_departures(Grown &grown)
{
    for (FoundFailure &departure : grown.departure_steps) {
        grown.departures.try_emplace(departure.kind, std::move(departure.path));
    }
    grown.departure_steps.clear();
}

[[noreturn]] void start_root(const ScheduleOrder &order, pid_t search, ScheduleRunner run, int slot)
{
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != search) {
        _exit(3);  // dies with the search, also one killed before the request took hold
    }
    own.in_tree = true;
    own.pid = getpid();
    own.owns_slot = true;
    keep_to_one_processor();
    enter_monitor_process(slot);
    run(order, -1);
    _exit(3);  // run_schedule never returns
}

// A child for one way: beside this process, in `spare` and the step
// watch's slot `watched`, or in its place (`spare` null) while it waits, in
// its slot of the step watch too. 0 in the child.
pid_t fork_way(Slot *spare, int watched)
{
    std::fflush(nullptr);
    const pid_t parent = own.pid;
    if (spare != nullptr) {
        spare->released = false;
        spare->clean_end = 0;
        spare->last_state = own.slot->last_state;
        spare->last_state_step = own.slot->last_state_step;
        spare->depth = own.slot->depth;
        std::memcpy(spare->path, own.slot->path, own.slot->depth * sizeof(uint32_t));
        // Forked with every processor allowed, the child starts on the one
        // the kernel finds idle, and keeps to that one.
        sched_setaffinity(0, sizeof own.allowed, &own.allowed);
    }
    const pid_t child = own_fork();
    if (child == 0) {
        if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) {
            _exit(3);
        }
        own.pid = getpid();
        own.owns_slot = spare != nullptr;
        if (spare != nullptr) {
            own.slot = spare;
            keep_to_one_processor();
        }
        watch::hold_slot(spare != nullptr ? watched : watch::held_slot());
        return 0;
    }
    if (spare != nullptr) {
        keep_to_one_processor();
        if (child < 0) {
            watch::release_slot(watched, child);
            free_slot(*spare);
            give_processor();
        }
    }
    return child;
}

// The end of a process whose ways its children took, some beside it: it
// waits for each and judges its end, its own processor given back
// meanwhile. Not a schedule of its own.
[[noreturn]] void end_after(const std::vector<Beside> &beside)
{
    if (!own.slot->released) {
        own.slot->released = true;
        give_processor();
    }
    watch::no_step();  // it only waits now, however long its children take
    for (const Beside &child : beside) {
        reap_and_judge(child.pid, *child.slot, child.watched);
        if (!child.slot->released) {
            give_processor();  // it died holding its own
        }
        free_slot(*child.slot);
    }
    own.slot->clean_end = own.pid;
    _exit(0);
}

// Waits for the child that ran in this process's place and judges it;
// ends this process too if the search is to stop.
void after_child_in_place(pid_t child, const std::vector<Beside> &beside)
{
    reap_and_judge(child, *own.slot, -1);
    take_back_processor();
    restore_place();
    if (own.shared->stop) {
        if (beside.empty()) {
            end_process();
        }
        end_after(beside);
    }
}

}  // namespace

void share_processors(int64_t count)
{
    if (shared_pool == nullptr) {
        shared_pool = shared_memory<Pool>(sizeof(Pool));
        if (shared_pool == nullptr) {
            return;
        }
        new (shared_pool) Pool{};
    }
    shared_pool->free.store(count);
}

void take_processor()
{
    if (shared_pool != nullptr) {
        shared_pool->free.fetch_sub(1);
    }
}

void give_processor_back()
{
    if (shared_pool != nullptr) {
        shared_pool->free.fetch_add(1);
    }
}

uint32_t way_code(int worker, int waiter, bool spurious)
{
    return static_cast<uint32_t>(worker + 1) | (static_cast<uint32_t>(waiter + 1) << 12U) |
           (spurious ? spurious_way : 0U);
}

void keep_to_one_processor()
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) {
        return;
    }
    const int here = sched_getcpu();
    if (here < 0 || !CPU_ISSET(here, &allowed)) {
        return;
    }
    CPU_ZERO(&allowed);
    CPU_SET(here, &allowed);
    sched_setaffinity(0, sizeof allowed, &allowed);
}

namespace {

// What the tree's processes share, mapped; false when it cannot be.
bool map_shared(const TreeGoal &goal)
{
    own.shared = shared_memory<Shared>(sizeof(Shared));
    own.slots = shared_memory<Slot>(most_slots * sizeof(Slot));
    own.table = goal.remember_states ? shared_memory<Entry>(reserved_entries() * sizeof(Entry)) : nullptr;
    own.log = shared_memory<uint32_t>(most_log_words * sizeof(uint32_t));
    own.pool = shared_pool;
    if (own.pool == nullptr) {
        // Searches that no caller shares processors among: this one has
        // every processor it may use, and this process holds one of them.
        own.pool = shared_memory<Pool>(sizeof(Pool));
        own.own_pool = own.pool != nullptr;
        if (own.pool != nullptr) {
            new (own.pool) Pool{};
            own.pool->free.store(std::max(1, CPU_COUNT(&own.allowed)) - 1);
        }
    }
    return own.shared != nullptr && own.slots != nullptr && (!goal.remember_states || own.table != nullptr) &&
           own.log != nullptr && own.pool != nullptr;
}

void unmap_shared()
{
    if (own.shared != nullptr) {
        munmap(own.shared, sizeof(Shared));
    }
    if (own.slots != nullptr) {
        munmap(own.slots, most_slots * sizeof(Slot));
    }
    if (own.log != nullptr) {
        munmap(own.log, most_log_words * sizeof(uint32_t));
    }
    if (own.table != nullptr) {
        munmap(own.table, reserved_entries() * sizeof(Entry));
    }
    if (own.own_pool) {
        munmap(own.pool, sizeof(Pool));
    }
    own = Own{};
}

}  // namespace

Grown grow(const ScheduleOrder &order, const TreeGoal &goal, ScheduleRunner run)
{
    Grown grown;
    CPU_ZERO(&own.allowed);
    if (sched_getaffinity(0, sizeof own.allowed, &own.allowed) != 0) {
        CPU_ZERO(&own.allowed);  // one processor, as far as the search knows
    }
    if (!map_shared(goal)) {
        grown.error = "no shared memory for the search's processes";
        unmap_shared();
        return grown;
    }
    new (own.shared) Shared{};
    own.shared->remember = goal.remember_states;
    own.shared->stop_at_first = goal.stop_at_first;
    own.shared->keep_edges = goal.remember_states && !goal.stop_at_first;
    own.shared->side_by_side = own.shared->keep_edges && goal.side_by_side;
    own.shared->step_limit = order.step_limit;
    // The first process runs in the first slot, on this process's processor.
    own.slot = &own.slots[0];
    new (own.slot) Slot{};
    own.slot->in_use = true;
    own.pid = getpid();
    const pid_t search = own.pid;
    std::fflush(nullptr);
    const int slot = watch::take_slot();
    const pid_t root = own_fork();
    if (root == 0) {
        start_root(order, search, run, slot);
    }
    if (root > 0) {
        watch::wait_watching(root);
    }
    const bool hung = watch::release_slot(slot, root);
    int status = 0;
    while (root > 0 && waitpid(root, &status, 0) < 0 && errno == EINTR) {
    }
    // The first process has no parent in the tree to judge its end.
    if (root < 0) {
        grown.error = "the search's first process could not be started";
    } else {
        judge_end(root, status, *own.slot, hung);  // into the log, as a parent in the tree would
        take_back_processor();
    }
    read_messages(own.log, own.shared->log_length, grown);
    grown.schedules = own.shared->schedules;
    grown.states = own.shared->states;
    grown.longest = own.shared->longest;
    grown.rules_taken = own.shared->rules_taken;
    if (own.shared->table_full) {
        grown.error =
            "the search met more states than its table holds (" + std::to_string(grown.states) + ")";
    } else if (own.shared->log_full) {
        grown.error = "the search's processes had more to say than its log holds";
    }
    if (own.shared->keep_edges) {
        choose_departures(grown);
    } else {
        first_departures(grown);
    }
    unmap_shared();
    return grown;
}

// ---- in a schedule's process ----------------------------------------------

bool in_tree()
{
    return own.in_tree;
}

bool visit(const std::string &key)
{
    Shared &shared = *own.shared;
    if (!shared.remember) {
        return true;
    }
    const auto [first, second] = digest(key);
    const std::optional<std::pair<uint32_t, bool>> added = add_state(first, second);
    if (!added) {
        end_process();
    }
    const auto [id, fresh] = *added;
    if (shared.keep_edges && own.last_state != no_state) {
        send({static_cast<uint32_t>(Message::edge), own.last_state, own.slot->path[own.last_state_step], id});
    }
    own.last_state = id;
    own.last_state_step = own.depth;
    restore_place();
    return fresh;
}

std::size_t branch(std::size_t open_ways)
{
    std::vector<Beside> beside;
    for (std::size_t way = 0; way + 1 < open_ways; ++way) {
        int watched = -1;
        Slot *spare = spare_slot(watched);
        const pid_t child = fork_way(spare, watched);
        if (child == 0) {
            return way;
        }
        if (child < 0) {
            send_failure(FindingKind::explorer_error, *own.slot);
            {
                const Locked locked;
                own.shared->stop = true;
            }
            if (beside.empty()) {
                end_process();
            }
            end_after(beside);
        }
        if (spare != nullptr) {
            beside.push_back({child, spare, watched});
        } else {
            after_child_in_place(child, beside);
        }
    }
    if (beside.empty()) {
        return open_ways - 1;
    }
    // With children beside it this process runs no monitor's code again: a
    // crash of its own would take them with it. The last way is a child's too.
    const pid_t last = fork_way(nullptr, -1);
    if (last == 0) {
        return open_ways - 1;
    }
    if (last < 0) {
        send_failure(FindingKind::explorer_error, *own.slot);
        const Locked locked;
        own.shared->stop = true;
    } else {
        after_child_in_place(last, beside);
    }
    end_after(beside);
}

void take_way(std::size_t step, uint32_t way)
{
    if (step < most_path) {
        own.slot->path[step] = way;
    }
    own.depth = std::min(step + 1, most_path);
    own.slot->depth = own.depth;
    if (own.depth > own.shared->longest) {
        const Locked locked;
        own.shared->longest = std::max<uint64_t>(own.shared->longest, own.depth);
    }
}

std::size_t step_limit()
{
    return own.shared->step_limit;
}

void note_rules(const std::vector<std::size_t> &rules)
{
    const Locked locked;
    for (const std::size_t rule : rules) {
        if (rule < role_rule_count) {
            ++own.shared->rules_taken[rule];
        }
    }
}

void note_failure(FindingKind kind)
{
    send_failure(kind, *own.slot);
}

void note_departure(FindingKind kind)
{
    // Where the edges are kept, every process's first departure of a kind
    // goes to the search, which chooses among them by their paths.
    if (!own.shared->keep_edges) {
        const uint64_t bit = uint64_t{1} << static_cast<unsigned>(kind);
        const Locked locked;
        if ((own.shared->departed & bit) != 0) {
            return;
        }
        own.shared->departed |= bit;
    }
    const auto [from, way] = step_from(*own.slot);
    send_with_path({static_cast<uint32_t>(Message::departure), static_cast<uint32_t>(kind), from, way},
                   *own.slot);
}

void end_process()
{
    count_schedule();
    // The slot's processor free as soon as its first process ends, not
    // once its parent, busy with its own ways, comes to wait for it.
    if (own.owns_slot && !own.slot->released) {
        own.slot->released = true;
        give_processor();
    }
    own.slot->clean_end = own.pid;
    _exit(0);
}

}  // namespace pellmar::explore::engine::tree
