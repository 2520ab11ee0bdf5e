// SPDX-License-Identifier: MIT
// A C++ program of a user of pellmar: std::thread workers, buffer actions
// defined in C++ (they take the header's C linkage), totals checked.
#include <pellmar.h>

#include <algorithm>
#include <cstdio>
#include <thread>
#include <vector>

namespace {
constexpr int32_t items = 5000;
constexpr int32_t capacity = 2;
int32_t in_buffer = 0;  // guarded by the monitor lock
int32_t highest = 0;
long moved = 0;
int32_t puts_claimed = 0;
int32_t gets_claimed = 0;
}  // namespace

void simulate_put(int32_t)
{
    highest = std::max(highest, ++in_buffer);
    ++moved;
}

void simulate_get(int32_t) { --in_buffer; }

int main()
{
    init_synch(capacity);
    std::vector<std::thread> workers;
    for (int32_t id = 0; id < 4; ++id) {
        workers.emplace_back([id] {
            while (atomic_increment(&puts_claimed, items)) {
                simulate_put_with_synch(id);
            }
        });
        workers.emplace_back([id] {
            while (atomic_increment(&gets_claimed, items)) {
                simulate_get_with_synch(id);
            }
        });
    }
    for (auto &worker : workers) {
        worker.join();
    }
    end_synch();
    if (moved != items || in_buffer != 0 || highest > capacity) {
        std::fprintf(stderr, "cpp_downstream: moved %ld left %d highest %d\n", moved, in_buffer, highest);
        return 1;
    }
    std::printf("cpp_downstream: %d items through %d places\n", items, capacity);
    return 0;
}
