// SPDX-License-Identifier: MIT
// The hooks that the compiler's thread-sanitizer instrumentation calls, served
// here instead of by a sanitizer runtime: pellmar-explore compiles a monitor's
// sources with -fsanitize=thread and links them with this file, so that every
// load and store of the monitor's code is shown to the scheduler's race
// detector, and every atomic operation becomes a step the scheduler chooses,
// as a lock is. Only calls made from a worker of a running schedule (or from
// init_synch and end_synch in one) are looked at.
//
// The atomics are done as sequentially consistent, so that the explorer
// never sees an outcome the memory model forbids; each one's own order is
// what the race detector orders by, and a load that its order would let
// read an older value than the last store's is named (schedule_calls.h).
#include "explore/engine/schedule_calls.h"

#include <cstddef>
#include <cstdint>

namespace engine = pellmar::explore::engine;

namespace {

// `frame`: the hook's own, whose caller is the monitor's code; taken in
// each hook, since this may not be inlined.
void seen(const volatile void *address, std::size_t size, bool write, const void *frame)
{
    engine::note_access(const_cast<const void *>(address), size, write,
                        frame);  // NOLINT: only its address is used
}

// Hands over to the scheduler before the atomic on `address` and tells it,
// after, that the atomic has been made, with the value it read there when
// it reads one: the monitor may keep that value where no state shows it (a
// register), and a loop that reads a new value has moved on.
class AtomicStep {
public:
    AtomicStep(const volatile void *address, std::size_t size, int order, const void *frame)
        : address_(const_cast<const void *>(address)), size_(size), order_(order)  // NOLINT: only its address
    {
        engine::note_user_frame(frame);
        engine::request_atomic(address_);
    }
    AtomicStep(const AtomicStep &) = delete;
    AtomicStep &operator=(const AtomicStep &) = delete;
    ~AtomicStep() { engine::note_atomic_done(address_, size_, read_, value_, wrote_, order_); }

    // The value the atomic read, handed on.
    template <typename T>
    T read(T value)
    {
        read_ = true;
        value_ = static_cast<uint64_t>(value);
        return value;
    }

    // The atomic wrote there too.
    void wrote() { wrote_ = true; }

    // A compare-and-swap that failed is a load in its order for failure.
    void failed(int order) { order_ = order; }

private:
    const void *address_;
    std::size_t size_;
    int order_;
    bool wrote_ = false;
    bool read_ = false;
    uint64_t value_ = 0;
};

}  // namespace

// NOLINTBEGIN(bugprone-reserved-identifier,readability-identifier-naming): the instrumentation's names
extern "C" {

void __tsan_init()
{
    engine::note_instrumented();
}
void __tsan_func_entry(void * /*caller*/) {}
void __tsan_func_exit() {}
void __tsan_ignore_thread_begin() {}
void __tsan_ignore_thread_end() {}

#define PELLMAR_TSAN_ACCESS(size)                               \
    void __tsan_read##size(void *address)                       \
    {                                                           \
        seen(address, size, false, __builtin_frame_address(0)); \
    }                                                           \
    void __tsan_write##size(void *address)                      \
    {                                                           \
        seen(address, size, true, __builtin_frame_address(0));  \
    }                                                           \
    void __tsan_unaligned_read##size(void *address)             \
    {                                                           \
        seen(address, size, false, __builtin_frame_address(0)); \
    }                                                           \
    void __tsan_unaligned_write##size(void *address)            \
    {                                                           \
        seen(address, size, true, __builtin_frame_address(0));  \
    }                                                           \
    void __tsan_volatile_read##size(void *address)              \
    {                                                           \
        seen(address, size, false, __builtin_frame_address(0)); \
    }                                                           \
    void __tsan_volatile_write##size(void *address)             \
    {                                                           \
        seen(address, size, true, __builtin_frame_address(0));  \
    }                                                           \
    void __tsan_unaligned_volatile_read##size(void *address)    \
    {                                                           \
        seen(address, size, false, __builtin_frame_address(0)); \
    }                                                           \
    void __tsan_unaligned_volatile_write##size(void *address)   \
    {                                                           \
        seen(address, size, true, __builtin_frame_address(0));  \
    }                                                           \
    void __tsan_read##size##_pc(void *address, void * /*pc*/)   \
    {                                                           \
        seen(address, size, false, __builtin_frame_address(0)); \
    }                                                           \
    void __tsan_write##size##_pc(void *address, void * /*pc*/)  \
    {                                                           \
        seen(address, size, true, __builtin_frame_address(0));  \
    }

PELLMAR_TSAN_ACCESS(1)
PELLMAR_TSAN_ACCESS(2)
PELLMAR_TSAN_ACCESS(4)
PELLMAR_TSAN_ACCESS(8)
PELLMAR_TSAN_ACCESS(16)
#undef PELLMAR_TSAN_ACCESS

void __tsan_read_range(void *address, unsigned long size)
{
    seen(address, size, false, __builtin_frame_address(0));
}
void __tsan_write_range(void *address, unsigned long size)
{
    seen(address, size, true, __builtin_frame_address(0));
}
void __tsan_vptr_read(void **address)
{
    seen(address, sizeof *address, false, __builtin_frame_address(0));
}
void __tsan_vptr_update(void **address, void * /*value*/)
{
    seen(address, sizeof *address, true, __builtin_frame_address(0));
}

// An atomic that reads the old value and writes a new one from it and `v`.
#define PELLMAR_TSAN_READ_MODIFY_WRITE(bits, type, name, builtin)          \
    type __tsan_atomic##bits##_##name(volatile type *a, type v, int order) \
    {                                                                      \
        AtomicStep step(a, sizeof *a, order, __builtin_frame_address(0));  \
        step.wrote();                                                      \
        return step.read(builtin(a, v, __ATOMIC_SEQ_CST));                 \
    }

#define PELLMAR_TSAN_COMPARE_EXCHANGE(bits, type, name)                                             \
    int __tsan_atomic##bits##_##name(volatile type *a, type *expected, type v, int o, int fail)     \
    {                                                                                               \
        AtomicStep step(a, sizeof *a, o, __builtin_frame_address(0));                               \
        const bool made =                                                                           \
            __atomic_compare_exchange_n(a, expected, v, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST); \
        step.read(*expected);                                                                       \
        if (made) {                                                                                 \
            step.wrote();                                                                           \
        } else {                                                                                    \
            step.failed(fail);                                                                      \
        }                                                                                           \
        return made ? 1 : 0;                                                                        \
    }

#define PELLMAR_TSAN_ATOMIC(bits, type)                                                                \
    type __tsan_atomic##bits##_load(const volatile type *a, int order)                                 \
    {                                                                                                  \
        AtomicStep step(a, sizeof *a, order, __builtin_frame_address(0));                              \
        return step.read(__atomic_load_n(a, __ATOMIC_SEQ_CST));                                        \
    }                                                                                                  \
    void __tsan_atomic##bits##_store(volatile type *a, type v, int order)                              \
    {                                                                                                  \
        AtomicStep step(a, sizeof *a, order, __builtin_frame_address(0));                              \
        step.wrote();                                                                                  \
        __atomic_store_n(a, v, __ATOMIC_SEQ_CST);                                                      \
    }                                                                                                  \
    PELLMAR_TSAN_READ_MODIFY_WRITE(bits, type, exchange, __atomic_exchange_n)                          \
    PELLMAR_TSAN_READ_MODIFY_WRITE(bits, type, fetch_add, __atomic_fetch_add)                          \
    PELLMAR_TSAN_READ_MODIFY_WRITE(bits, type, fetch_sub, __atomic_fetch_sub)                          \
    PELLMAR_TSAN_READ_MODIFY_WRITE(bits, type, fetch_and, __atomic_fetch_and)                          \
    PELLMAR_TSAN_READ_MODIFY_WRITE(bits, type, fetch_or, __atomic_fetch_or)                            \
    PELLMAR_TSAN_READ_MODIFY_WRITE(bits, type, fetch_xor, __atomic_fetch_xor)                          \
    PELLMAR_TSAN_READ_MODIFY_WRITE(bits, type, fetch_nand, __atomic_fetch_nand)                        \
    PELLMAR_TSAN_COMPARE_EXCHANGE(bits, type, compare_exchange_strong)                                 \
    PELLMAR_TSAN_COMPARE_EXCHANGE(bits, type, compare_exchange_weak)                                   \
    type __tsan_atomic##bits##_compare_exchange_val(volatile type *a, type expected, type v, int o,    \
                                                    int fail)                                          \
    {                                                                                                  \
        AtomicStep step(a, sizeof *a, o, __builtin_frame_address(0));                                  \
        if (__atomic_compare_exchange_n(a, &expected, v, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST)) { \
            step.wrote();                                                                              \
        } else {                                                                                       \
            step.failed(fail);                                                                         \
        }                                                                                              \
        return step.read(expected);                                                                    \
    }

PELLMAR_TSAN_ATOMIC(8, uint8_t)
PELLMAR_TSAN_ATOMIC(16, uint16_t)
PELLMAR_TSAN_ATOMIC(32, uint32_t)
PELLMAR_TSAN_ATOMIC(64, uint64_t)
#undef PELLMAR_TSAN_ATOMIC
#undef PELLMAR_TSAN_COMPARE_EXCHANGE
#undef PELLMAR_TSAN_READ_MODIFY_WRITE

void __tsan_atomic_thread_fence(int order)
{
    engine::note_fence(order);
    __atomic_thread_fence(__ATOMIC_SEQ_CST);
}
void __tsan_atomic_signal_fence(int /*order*/) {}

}  // extern "C"
// NOLINTEND(bugprone-reserved-identifier,readability-identifier-naming)
