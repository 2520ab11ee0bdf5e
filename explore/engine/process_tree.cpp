// SPDX-License-Identifier: MIT
#include "explore/engine/process_tree.h"

#include "explore/engine/monitor_process.h"
#include "explore/engine/schedule_calls.h"
#include "explore/engine/schedule_order.h"
#include "explore/engine/stack_state.h"
#include "explore/engine/step_watch.h"

#include <sched.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <initializer_list>
#include <new>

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

struct Entry {
    uint64_t first = 0;
    uint64_t second = 0;
    uint32_t id_plus_one = 0;  // 0: free
    uint32_t unused = 0;
};

// What the processes of one tree share, in memory mapped before the first
// fork. Only the process that runs touches it.
struct Shared {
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
    bool stop = false;
    uint64_t step_limit = 0;
    uint64_t departed = 0;  // bit k: a departure of kind k has been sent
    pid_t clean_end = 0;    // the last process that ended by end_process
    // The running process's place, for its parent when it dies.
    uint32_t last_state = no_state;
    uint64_t last_state_step = 0;
    uint64_t depth = 0;
    uint32_t path[most_path];
};

enum class Message : uint32_t { edge = 1, failure = 2, departure = 3 };

// This process's own part.
struct Own {
    bool in_tree = false;
    Shared *shared = nullptr;
    Entry *table = nullptr;  // the reserved mapping
    uint32_t *log = nullptr;  // the messages to the search
    std::vector<uint32_t> out;  // the message being made
    uint32_t last_state = no_state;
    std::size_t last_state_step = 0;
    std::size_t depth = 0;
};

Own own;  // NOLINT(cppcoreguidelines-avoid-non-const-global-variables): one per process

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

void send_with_path(std::initializer_list<uint32_t> words, std::size_t depth)
{
    own.out.insert(own.out.end(), words);
    own.out.push_back(static_cast<uint32_t>(depth));
    own.out.insert(own.out.end(), own.shared->path, own.shared->path + depth);
    send();
}

// The failure of the process at the shared place: the way it took from
// its last state, and its whole path.
void send_failure(FindingKind kind)
{
    Shared &shared = *own.shared;
    const bool from_state = shared.last_state != no_state && shared.last_state_step < shared.depth;
    send_with_path({static_cast<uint32_t>(Message::failure), static_cast<uint32_t>(kind),
                    from_state ? shared.last_state : no_state, from_state ? shared.path[shared.last_state_step] : 0},
                   shared.depth);
    if (shared.stop_at_first) {
        shared.stop = true;
    } else if (!shared.remember && shared.depth > 0) {
        // Without states remembered, only a shorter failure is of interest now.
        shared.step_limit = std::min<uint64_t>(shared.step_limit, shared.depth - 1);
    }
}

// A process that ended without end_process: a crash, or a hang that the
// step watch ended (`hung`: it killed the process for that).
void judge_end(pid_t child, int status, bool hung)
{
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0 && own.shared->clean_end == child) {
        return;
    }
    ++own.shared->schedules;
    hung = hung && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    send_failure(hung ? FindingKind::hang : FindingKind::crash);
    // Each hang costs the whole bound: the first is the one shown.
    own.shared->stop = own.shared->stop || hung;
}

// Waits for a child of the tree to end; whether the step watch killed it
// for a hang. The slot is taken back before the child is reaped, while
// its pid is still its own.
int reap(pid_t child, bool &hung)
{
    siginfo_t info{};
    while (waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
    }
    hung = watch::take_back_slot(child);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

void restore_place()
{
    own.shared->last_state = own.last_state;
    own.shared->last_state_step = own.last_state_step;
    own.shared->depth = own.depth;
}

Entry *current_table()
{
    return own.table + own.shared->table_offset;
}

// Inserts into a table of 2^log entries; the id of the state there.
std::pair<uint32_t, bool> find_or_add(Entry *table, unsigned log, uint64_t first, uint64_t second, uint32_t id)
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
    for (std::size_t slot = 0; slot < old_size; ++slot) {
        if (old[slot].id_plus_one != 0) {
            find_or_add(next, shared.table_log + 1, old[slot].first, old[slot].second, old[slot].id_plus_one - 1);
        }
    }
    shared.table_offset = offset;
    ++shared.table_log;
    madvise(old, old_size * sizeof(Entry), MADV_REMOVE);
    return true;
}

template <typename Type>
Type *shared_memory(std::size_t bytes)
{
    void *memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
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
            case Message::failure: {
                FoundFailure failure;
                failure.kind = static_cast<FindingKind>(next());
                failure.from = next();
                failure.way = next();
                failure.path = path();
                grown.failures.push_back(std::move(failure));
                break;
            }
            case Message::departure: {
                const auto kind = static_cast<FindingKind>(next());
                grown.departures.try_emplace(kind, path());
                break;
            }
            default:
                grown.error = "the search's processes sent a message it cannot read";
                return;
        }
    }
}

[[noreturn]] void start_root(const ScheduleOrder &order, pid_t search, ScheduleRunner run, int slot)
{
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != search) {
        _exit(3);  // dies with the search, also one killed before the request took hold
    }
    own.in_tree = true;
    keep_to_one_processor();
    enter_monitor_process(slot);
    run(order, -1);
    _exit(3);  // run_schedule never returns
}

}  // namespace

uint32_t way_code(int worker, int waiter, bool spurious)
{
    return static_cast<uint32_t>(worker + 1) | (static_cast<uint32_t>(waiter + 1) << 12U) |
           (spurious ? 1U << 24U : 0U);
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

Grown grow(const ScheduleOrder &order, const TreeGoal &goal, ScheduleRunner run)
{
    Grown grown;
    own.shared = shared_memory<Shared>(sizeof(Shared));
    own.table = goal.remember_states ? shared_memory<Entry>(reserved_entries() * sizeof(Entry)) : nullptr;
    own.log = shared_memory<uint32_t>(most_log_words * sizeof(uint32_t));
    if (own.shared == nullptr || (goal.remember_states && own.table == nullptr) || own.log == nullptr) {
        grown.error = "no shared memory for the search's processes";
        return grown;
    }
    new (own.shared) Shared{};
    own.shared->remember = goal.remember_states;
    own.shared->stop_at_first = goal.stop_at_first;
    own.shared->keep_edges = goal.remember_states && !goal.stop_at_first;
    own.shared->step_limit = order.step_limit;
    const pid_t search = getpid();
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
        judge_end(root, status, hung);  // into the log, as a parent in the tree would
    }
    read_messages(own.log, own.shared->log_length, grown);
    grown.schedules = own.shared->schedules;
    grown.states = own.shared->states;
    grown.longest = own.shared->longest;
    grown.rules_taken = own.shared->rules_taken;
    if (own.shared->table_full) {
        grown.error = "the search met more states than its table holds (" + std::to_string(grown.states) + ")";
    } else if (own.shared->log_full) {
        grown.error = "the search's processes had more to say than its log holds";
    }
    munmap(own.shared, sizeof(Shared));
    munmap(own.log, most_log_words * sizeof(uint32_t));
    if (own.table != nullptr) {
        munmap(own.table, reserved_entries() * sizeof(Entry));
    }
    own = Own{};
    return grown;
}

std::vector<uint32_t> shortest_failure_path(const Grown &grown, FindingKind &kind)
{
    // Breadth first from the first state (number 0) over the edges.
    const std::size_t states = grown.states;
    std::vector<std::vector<std::pair<uint32_t, uint32_t>>> out(states);
    for (const auto &[from, way, to] : grown.edges) {
        if (from < states && to < states) {
            out[from].emplace_back(way, to);
        }
    }
    constexpr uint32_t unreached = UINT32_MAX;
    std::vector<uint32_t> distance(states, unreached);
    std::vector<std::pair<uint32_t, uint32_t>> came_from(states, {no_state, 0});
    std::deque<uint32_t> queue;
    if (states > 0) {
        distance[0] = 0;
        queue.push_back(0);
    }
    while (!queue.empty()) {
        const uint32_t state = queue.front();
        queue.pop_front();
        for (const auto &[way, to] : out[state]) {
            if (distance[to] == unreached) {
                distance[to] = distance[state] + 1;
                came_from[to] = {state, way};
                queue.push_back(to);
            }
        }
    }
    // A busy wait is shown with its loop, which is its own path; so is a
    // failure before the first state or from one the edges do not reach.
    auto own_path = [&](const FoundFailure &failure) {
        return failure.from == no_state || failure.kind == FindingKind::busy_wait || failure.from >= states ||
               distance[failure.from] == unreached;
    };
    const FoundFailure *best = nullptr;
    std::size_t best_length = SIZE_MAX;
    for (const FoundFailure &failure : grown.failures) {
        const std::size_t length = own_path(failure) ? failure.path.size() : distance[failure.from] + std::size_t{1};
        if (length < best_length) {
            best = &failure;
            best_length = length;
        }
    }
    if (best == nullptr) {
        return {};
    }
    kind = best->kind;
    if (own_path(*best)) {
        return best->path;
    }
    std::vector<uint32_t> path{best->way};
    for (uint32_t state = best->from; state != 0; state = came_from[state].first) {
        path.push_back(came_from[state].second);
    }
    std::reverse(path.begin(), path.end());
    return path;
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
    if (2 * (std::size_t{shared.states} + 1) > (std::size_t{1} << shared.table_log) && !grow_table()) {
        shared.table_full = true;
        shared.stop = true;
        end_process();
    }
    const auto [id, fresh] = find_or_add(current_table(), shared.table_log, first, second, shared.states);
    if (fresh) {
        ++shared.states;
    }
    if (shared.keep_edges && own.last_state != no_state) {
        send({static_cast<uint32_t>(Message::edge), own.last_state, shared.path[own.last_state_step], id});
    }
    own.last_state = id;
    own.last_state_step = own.depth;
    restore_place();
    return fresh;
}

std::size_t branch(std::size_t open_ways)
{
    const pid_t parent = getpid();
    for (std::size_t way = 0; way + 1 < open_ways; ++way) {
        std::fflush(nullptr);
        const pid_t child = own_fork();
        if (child == 0) {
            if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) {
                _exit(3);
            }
            watch::hold_slot(watch::held_slot());  // the parent's, while it waits
            return way;
        }
        if (child < 0) {
            send_failure(FindingKind::explorer_error);
            own.shared->stop = true;
            end_process();
        }
        bool hung = false;
        const int status = reap(child, hung);
        judge_end(child, status, hung);
        restore_place();
        if (own.shared->stop) {
            end_process();
        }
    }
    return open_ways - 1;
}

void take_way(std::size_t step, uint32_t way)
{
    Shared &shared = *own.shared;
    if (step < most_path) {
        shared.path[step] = way;
    }
    own.depth = std::min(step + 1, most_path);
    shared.depth = own.depth;
    shared.longest = std::max<uint64_t>(shared.longest, own.depth);
}

std::size_t step_limit()
{
    return own.shared->step_limit;
}

void note_rules(const std::vector<std::size_t> &rules)
{
    for (const std::size_t rule : rules) {
        if (rule < role_rule_count) {
            ++own.shared->rules_taken[rule];
        }
    }
}

void note_failure(FindingKind kind)
{
    send_failure(kind);
}

void note_departure(FindingKind kind)
{
    const uint64_t bit = uint64_t{1} << static_cast<unsigned>(kind);
    if ((own.shared->departed & bit) != 0) {
        return;
    }
    own.shared->departed |= bit;
    send_with_path({static_cast<uint32_t>(Message::departure), static_cast<uint32_t>(kind)}, own.shared->depth);
}

void end_process()
{
    ++own.shared->schedules;
    own.shared->clean_end = getpid();
    _exit(0);
}

}  // namespace pellmar::explore::engine::tree
