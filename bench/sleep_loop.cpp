// SPDX-License-Identifier: MIT
// Yardsticks for the serial run, with the same sleep call and timer slack
// as test-pellmar and nothing else.
//
//   sleep_loop COUNT           a bare loop of COUNT sleeps of 1 ms
//   sleep_loop --floor COUNT   the floor of test-pellmar 1 1 1 COUNT 1 1, in s
//
// The serial run is a pipeline of two sleepers that wait for each other
// through a buffer of one place, so its floor is not the bare loop: it is
// the makespan of a producer and a consumer sleeping the same sleeps
// concurrently, with hand-offs that cost nothing. --floor measures
// 2 COUNT + 1 real sleeps of 1 ms (the consumer's start delay, then one per
// item for each side) and prints that makespan:
//   put_i = max(put_{i-1} + producer sleep_i, get_{i-1})   (room once the previous item is taken)
//   get_i = max(get_{i-1} + consumer sleep_{i-1}, put_i)    (start delay for the first)
//   end   = get_COUNT + consumer sleep_COUNT
#include "driver/delay.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

using pellmar::driver::sleep_in_full;
using pellmar::driver::use_fine_timer_slack_for;

double measured_sleep_seconds()
{
    const auto start = std::chrono::steady_clock::now();
    sleep_in_full(1000);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double pipeline_floor(long count)
{
    std::vector<double> producer(static_cast<std::size_t>(count));
    std::vector<double> consumer(static_cast<std::size_t>(count));
    const double start_delay = measured_sleep_seconds();
    for (long i = 0; i < count; ++i) {
        producer[static_cast<std::size_t>(i)] = measured_sleep_seconds();
        consumer[static_cast<std::size_t>(i)] = measured_sleep_seconds();
    }
    double put = 0;
    double get = 0;
    double consumer_ready = start_delay;
    for (std::size_t i = 0; i < producer.size(); ++i) {
        put = std::max(put + producer[i], get);
        get = std::max(consumer_ready, put);
        consumer_ready = get + consumer[i];
    }
    return consumer_ready;
}

}  // namespace

int main(int argc, char *argv[])
{
    const bool floor = argc > 2 && std::strcmp(argv[1], "--floor") == 0;
    const char *count_text = floor ? argv[2] : argc > 1 ? argv[1] : "2000";
    const long count = std::strtol(count_text, nullptr, 10);
    if (count <= 0) {
        std::fputs("usage: sleep_loop COUNT | sleep_loop --floor COUNT\n", stderr);
        return 2;
    }
    use_fine_timer_slack_for(2);  // one producer and one consumer, as in the serial run
    if (floor) {
        std::printf("%.6f\n", pipeline_floor(count));
        return 0;
    }
    for (long i = 0; i < count; ++i) {
        sleep_in_full(1000);
    }
    return 0;
}
