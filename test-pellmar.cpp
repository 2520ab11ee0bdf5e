// SPDX-License-Identifier: MIT
// test-pellmar: runs producer and consumer threads over the pellmar monitor
// and writes a timestamped trace of every event to standard output.
//
//   test-pellmar buffsize producers consumers items producer_delay consumer_delay
//
// Producers and consumers share out `items` puts and `items` gets through
// two request counters; delays are random whole milliseconds from the
// sequence of rand(), never seeded, so every run draws the same values.

#include "pellmar.h"

#include "common/run_numbers.h"
#include "driver/delay.h"
#include "driver/draws.h"
#include "driver/trace_output.h"

#include <pthread.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

// The program's own helpers, and what it shares with the tool.
namespace driver = pellmar::driver;
namespace common = pellmar::common;

namespace {

constexpr char usage_text[] =
    "parameters:\n\tbuffsize\n\tproducers\n\tconsumers\n\titems\n"
    "\tproducer_delay (msec)\n\tconsumer_delay (msec)\n";

}  // namespace

// NOLINTBEGIN(cppcoreguidelines-avoid-non-const-global-variables)
// Run configuration: written by main before the first worker starts, then
// only read, so it needs no lock.
int32_t buffer_size;
int32_t num_producers;
int32_t num_consumers;
int32_t num_items;
int32_t max_producer_delay;
int32_t max_consumer_delay;

int64_t start_time;       // wall-clock ms at time zero of the trace; fixed before workers start
int32_t requests_to_put;  // puts claimed so far; changed only by atomic_increment
int32_t requests_to_get;  // gets claimed so far; changed only by atomic_increment
int32_t in_buffer;        // the driver's count of items; guarded by the monitor lock
// NOLINTEND(cppcoreguidelines-avoid-non-const-global-variables)

// ---- run clock ------------------------------------------------------------

// Wall-clock time in ms, or -1 when the clock cannot be read.
int64_t millis()
{
    timeval now{};
    if (gettimeofday(&now, nullptr) != 0) {
        return -1;
    }
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_usec / 1000;
}

void init_start_time()
{
    start_time = millis();
}

int64_t elapsed_time()
{
    return millis() - start_time;
}

// ---- workers --------------------------------------------------------------

namespace {

void sleep_item_delay(int32_t bound_ms)
{
    driver::sleep_in_full(driver::item_delay_microseconds(driver::next_draw(), bound_ms));
}

}  // namespace

void *producer_fcn(void *id_address)
{
    const int32_t id = *static_cast<const int32_t *>(id_address);
    while (atomic_increment(&requests_to_put, num_items)) {
        sleep_item_delay(max_producer_delay);
        driver::write_trace_line(common::EventKind::produced, elapsed_time(), id);
        simulate_put_with_synch(id);
    }
    return nullptr;
}

void *consumer_fcn(void *id_address)
{
    const int32_t id = *static_cast<const int32_t *>(id_address);
    driver::sleep_in_full(static_cast<int64_t>(max_consumer_delay) * 1000);
    while (atomic_increment(&requests_to_get, num_items)) {
        simulate_get_with_synch(id);
        sleep_item_delay(max_consumer_delay);
        driver::write_trace_line(common::EventKind::consumed, elapsed_time(), id);
    }
    return nullptr;
}

// ---- buffer actions: called by the monitor with its lock held -------------

void simulate_put(int32_t producer_id)
{
    ++in_buffer;
    driver::write_trace_line(common::EventKind::adding, elapsed_time(), producer_id, in_buffer);
}

void simulate_get(int32_t consumer_id)
{
    --in_buffer;
    driver::write_trace_line(common::EventKind::removing, elapsed_time(), consumer_id, in_buffer);
}

// ---- command line and run -------------------------------------------------

namespace {

[[noreturn]] void exit_with_message(const char *message)
{
    std::fwrite(message, 1, std::strlen(message), stderr);
    std::exit(1);  // NOLINT(concurrency-mt-unsafe): no other thread exists yet
}

void report_failure(const char *what, int error)
{
    // Only the main thread calls strerror.
    // NOLINTNEXTLINE(concurrency-mt-unsafe)
    std::fprintf(stderr, "test-pellmar: %s: %s\n", what, std::strerror(error));
}

// Ends a run that cannot go on. Workers may be blocked in the monitor for
// good, so they are neither joined nor torn down (destroying a condition
// variable under a waiter would hang): the trace so far is flushed while
// holding the stream, so that it ends on a whole line, and the process ends
// at once.
[[noreturn]] void abandon_run(const char *what, int error)
{
    flockfile(stdout);
    const int write_error = driver::finish_trace_output();
    report_failure(what, error);
    if (write_error != 0) {
        report_failure("write error", write_error);
    }
    _exit(1);
}

template <typename T>
std::unique_ptr<T[]> allocate_or_abandon(int32_t size, const char *what)
{
    std::unique_ptr<T[]> array(new (std::nothrow) T[static_cast<size_t>(size)]);
    if (!array) {
        abandon_run(what, ENOMEM);
    }
    return array;
}

// Starts one thread per id in id order. Each id is written just before its
// thread starts, so an array far larger than the threads that can run is
// never touched beyond the first failure.
void start_workers(void *(*entry)(void *), int32_t *ids, pthread_t *handles, int32_t count, const char *what)
{
    for (int32_t i = 0; i < count; ++i) {
        ids[i] = i;
        const int error = pthread_create(&handles[i], nullptr, entry, &ids[i]);
        if (error != 0) {
            abandon_run(what, error);
        }
    }
}

void join_workers(const pthread_t *handles, int32_t count)
{
    for (int32_t i = 0; i < count; ++i) {
        pthread_join(handles[i], nullptr);
    }
}

}  // namespace

void get_positive_int_or_exit(const char *message, const char *text, int32_t *destination)
{
    if (!common::parse_positive_int32(text, destination)) {
        exit_with_message(message);
    }
}

int main(int argc, char *argv[])
{
    // In command-line order, as common::run_number_fields lists them.
    int32_t *const numbers[common::run_number_count] = {
        &buffer_size, &num_producers, &num_consumers, &num_items, &max_producer_delay, &max_consumer_delay};
    if (argc < 1 + static_cast<int>(common::run_number_count)) {
        exit_with_message(usage_text);
    }
    for (std::size_t i = 0; i < common::run_number_count; ++i) {
        get_positive_int_or_exit(usage_text, argv[i + 1], numbers[i]);
    }

    init_start_time();
    init_synch(buffer_size);
    driver::use_fine_timer_slack_for(int64_t{num_producers} + num_consumers);

    auto producer_ids = allocate_or_abandon<int32_t>(num_producers, "cannot allocate producer ids");
    auto consumer_ids = allocate_or_abandon<int32_t>(num_consumers, "cannot allocate consumer ids");
    auto producer_threads = allocate_or_abandon<pthread_t>(num_producers, "cannot allocate producer threads");
    auto consumer_threads = allocate_or_abandon<pthread_t>(num_consumers, "cannot allocate consumer threads");

    start_workers(producer_fcn, producer_ids.get(), producer_threads.get(), num_producers,
                  "cannot start producer thread");
    start_workers(consumer_fcn, consumer_ids.get(), consumer_threads.get(), num_consumers,
                  "cannot start consumer thread");

    join_workers(producer_threads.get(), num_producers);
    join_workers(consumer_threads.get(), num_consumers);
    end_synch();

    const int write_error = driver::finish_trace_output();
    if (write_error != 0) {
        report_failure("write error", write_error);
        return 1;
    }
    return 0;
}
