// SPDX-License-Identifier: MIT
// A valid trace of any length, made without running the program: for
// tests and benchmarks that need far more lines than a quick run gives.
#ifndef PELLMAR_TESTS_SYNTHETIC_TRACE_H
#define PELLMAR_TESTS_SYNTHETIC_TRACE_H

#include "trace/trace_line.h"

#include <cstdint>
#include <string>

namespace pellmar_test {

// The trace a run of `config` could write if every item went through the
// buffer alone: producer i % P makes item i, consumer i % C takes it. Times
// rise by 1 ms per item, from the consumers' start delay on.
inline std::string synthetic_trace(const pellmar::trace::RunConfig &config)
{
    std::string trace;
    trace.reserve(static_cast<std::size_t>(config.num_items) * 180);
    int64_t time = config.max_consumer_delay;
    const auto line = [&](const char *role, int32_t id, const char *what) {
        trace +=
            "at time " + std::to_string(time) + " " + role + " " + std::to_string(id) + " " + what + "\n";
    };
    for (int32_t item = 0; item < config.num_items; ++item, ++time) {
        const int32_t producer = item % config.num_producers;
        const int32_t consumer = item % config.num_consumers;
        line("producer", producer, "produced item");
        line("producer", producer, "adding item, count now 1");
        line("consumer", consumer, "removing item, count now 0");
        ++time;
        line("consumer", consumer, "consumed item");
    }
    return trace;
}

}  // namespace pellmar_test

#endif
