// SPDX-License-Identifier: MIT
// The ideal run: the trace that six numbers would give on a machine where
// locks, wake-ups and thread starts cost nothing and every sleep lasts
// exactly what was drawn. A discrete-event simulation in virtual
// milliseconds: no threads, no sleeping.
//
// The model, rule by rule:
// - The draws are test-pellmar's: the sequence of the unseeded rand(),
//   handed to a worker 64 values at a time when it first needs a draw past
//   its block; a draw r with bound D is a delay of (r mod D) + 1 ms.
// - A producer starts at 0; a consumer sits out its start delay of exactly
//   the consumers' bound. The loops are test-pellmar's: a producer claims a
//   put, sleeps its delay, reports the item produced and puts it; a consumer
//   claims a get, takes an item, sleeps its delay and reports it consumed.
// - Every worker has at most one thing to do next, at a virtual time. They
//   are done in the order (time, producers before consumers, lower id
//   first); claims, block hand-outs and lines therefore follow that order.
// - A put into a full buffer waits, and so does a get from an empty one.
//   A removal hands the freed place at once to the producer that has waited
//   longest (its "adding item" line follows the "removing item" line, at
//   the same time), and an addition its item to the consumer that has
//   waited longest; the woken worker goes on (claims or draws) at that same
//   time, after the worker that woke it.
// - The run's duration is the time of its last line, the last "consumed
//   item"; as in a real trace, the end of a consumer's start delay that
//   finds no request left writes nothing.
//
// Every claim made at time 0 by the producers, and at the start delay's end
// by the consumers, is made before any worker can claim a second time, so a
// worker whose id is not below the number of items never gets one; only the
// others are simulated. Memory therefore grows with min(workers, items),
// never with the items beyond that: one block of draws per worker, a heap
// of the workers' next steps and two queues of waiters. Each item costs two
// heap steps.
#ifndef PELLMAR_TRACE_IDEAL_RUN_H
#define PELLMAR_TRACE_IDEAL_RUN_H

#include "common/rand_sequence.h"
#include "trace/trace_line.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <queue>
#include <utility>
#include <vector>

namespace pellmar::trace {

class IdealRun {
public:
    explicit IdealRun(const RunConfig &config)
        : config_(config),
          producers_(static_cast<std::size_t>(std::min(config.num_producers, config.num_items))),
          consumers_(static_cast<std::size_t>(std::min(config.num_consumers, config.num_items)))
    {
    }

    // Runs to the end, handing every line to on_event(const TraceEvent &) in
    // trace order. Returns the run's duration in ms. Call once.
    template <typename OnEvent>
    int64_t run(OnEvent &&on_event)
    {
        for (std::size_t id = 0; id < producers_.size(); ++id) {
            schedule(0, producer_tag(id));
        }
        for (std::size_t id = 0; id < consumers_.size(); ++id) {
            schedule(config_.max_consumer_delay, consumer_tag(id));
        }
        while (!next_.empty()) {
            const auto [time, tag] = next_.top();
            next_.pop();
            if (tag < consumer_base) {
                step_producer(static_cast<int32_t>(tag), time, on_event);
            } else {
                step_consumer(static_cast<int32_t>(tag - consumer_base), time, on_event);
            }
        }
        return last_time_;
    }

private:
    enum class Step : uint8_t { claim, report, go_on_after_removal };

    static constexpr std::size_t block_size = 64;  // as test-pellmar's draws_per_block

    struct Worker {
        std::array<int, block_size> block{};
        std::size_t next_draw = block_size;  // empty until the first draw
        Step step = Step::claim;
    };

    // A worker's heap key after the time: producers' ids below consumers'.
    static constexpr uint64_t consumer_base = uint64_t{1} << 32;
    static uint64_t producer_tag(std::size_t id) { return id; }
    static uint64_t consumer_tag(std::size_t id) { return consumer_base + id; }

    void schedule(int64_t time, uint64_t tag) { next_.emplace(time, tag); }

    int64_t delay(Worker &worker, int32_t bound_ms)
    {
        if (worker.next_draw == block_size) {
            for (int &value : worker.block) {
                value = sequence_.next();
            }
            worker.next_draw = 0;
        }
        return static_cast<int64_t>(worker.block[worker.next_draw++] % bound_ms) + 1;
    }

    template <typename OnEvent>
    void emit(OnEvent &on_event, EventKind kind, int64_t time, int32_t id, int32_t count = 0)
    {
        last_time_ = time;
        on_event(TraceEvent{kind, time, id, count});
    }

    template <typename OnEvent>
    void step_producer(int32_t id, int64_t time, OnEvent &on_event)
    {
        Worker &worker = producers_[static_cast<std::size_t>(id)];
        if (worker.step == Step::report) {
            emit(on_event, EventKind::produced, time, id);
            if (count_ == config_.buffer_size) {
                waiting_for_room_.push_back(id);
                return;
            }
            put(id, time, on_event);
        }
        if (puts_claimed_ == config_.num_items) {
            return;  // its claim fails: it ends
        }
        ++puts_claimed_;
        worker.step = Step::report;
        schedule(time + delay(worker, config_.max_producer_delay), producer_tag(static_cast<std::size_t>(id)));
    }

    template <typename OnEvent>
    void step_consumer(int32_t id, int64_t time, OnEvent &on_event)
    {
        Worker &worker = consumers_[static_cast<std::size_t>(id)];
        if (worker.step == Step::report) {
            emit(on_event, EventKind::consumed, time, id);
            worker.step = Step::claim;
        }
        if (worker.step == Step::claim) {
            if (gets_claimed_ == config_.num_items) {
                return;
            }
            ++gets_claimed_;
            if (count_ == 0) {
                waiting_for_item_.push_back(id);
                return;
            }
            take(id, time, on_event);
        }
        worker.step = Step::report;
        schedule(time + delay(worker, config_.max_consumer_delay), consumer_tag(static_cast<std::size_t>(id)));
    }

    // Adds producer `id`'s item; a consumer waiting takes it at once.
    template <typename OnEvent>
    void put(int32_t id, int64_t time, OnEvent &on_event)
    {
        emit(on_event, EventKind::adding, time, id, ++count_);
        if (!waiting_for_item_.empty()) {
            const int32_t woken = waiting_for_item_.front();
            waiting_for_item_.pop_front();
            emit(on_event, EventKind::removing, time, woken, --count_);
            consumers_[static_cast<std::size_t>(woken)].step = Step::go_on_after_removal;
            schedule(time, consumer_tag(static_cast<std::size_t>(woken)));
        }
    }

    // Removes an item for consumer `id`; a producer waiting fills the place
    // at once.
    template <typename OnEvent>
    void take(int32_t id, int64_t time, OnEvent &on_event)
    {
        emit(on_event, EventKind::removing, time, id, --count_);
        if (!waiting_for_room_.empty()) {
            const int32_t woken = waiting_for_room_.front();
            waiting_for_room_.pop_front();
            emit(on_event, EventKind::adding, time, woken, ++count_);
            producers_[static_cast<std::size_t>(woken)].step = Step::claim;
            schedule(time, producer_tag(static_cast<std::size_t>(woken)));
        }
    }

    RunConfig config_;
    std::vector<Worker> producers_;
    std::vector<Worker> consumers_;
    common::RandSequence sequence_;
    std::priority_queue<std::pair<int64_t, uint64_t>, std::vector<std::pair<int64_t, uint64_t>>,
                        std::greater<>>
        next_;
    std::deque<int32_t> waiting_for_room_;
    std::deque<int32_t> waiting_for_item_;
    int32_t count_ = 0;
    int32_t puts_claimed_ = 0;
    int32_t gets_claimed_ = 0;
    int64_t last_time_ = 0;
};

// The ideal run's duration alone, in ms.
int64_t ideal_duration_ms(const RunConfig &config);

}  // namespace pellmar::trace

#endif
