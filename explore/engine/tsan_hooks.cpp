// SPDX-License-Identifier: MIT
// The hooks that the compiler's thread-sanitizer instrumentation calls, served
// here instead of by a sanitizer runtime: pellmar-explore compiles a monitor's
// sources with -fsanitize=thread and links them with this file, so that every
// load and store of the monitor's code is shown to the scheduler's race
// detector, and every atomic operation becomes a step the scheduler chooses,
// as a lock is. Only calls made from a worker of a running schedule (or from
// init_synch and end_synch in one) are looked at.
//
// The atomics are done as sequentially consistent, the strongest order
// each names, so that the explorer never sees an outcome the memory model
// forbids; orders weaker than that are not explored.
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
// after, that the atomic has been made.
class AtomicStep {
public:
    AtomicStep(const volatile void *address, const void *frame)
        : address_(const_cast<const void *>(address))  // NOLINT
    {
        engine::request_atomic(address_, frame);
    }
    AtomicStep(const AtomicStep &) = delete;
    AtomicStep &operator=(const AtomicStep &) = delete;
    ~AtomicStep() { engine::note_atomic_done(address_); }

private:
    const void *address_;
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

#define PELLMAR_TSAN_ATOMIC(bits, type)                                                                    \
    type __tsan_atomic##bits##_load(const volatile type *a, int /*order*/)                                 \
    {                                                                                                      \
        const AtomicStep step(a, __builtin_frame_address(0));                                              \
        return __atomic_load_n(a, __ATOMIC_SEQ_CST);                                                       \
    }                                                                                                      \
    void __tsan_atomic##bits##_store(volatile type *a, type v, int /*order*/)                              \
    {                                                                                                      \
        const AtomicStep step(a, __builtin_frame_address(0));                                              \
        __atomic_store_n(a, v, __ATOMIC_SEQ_CST);                                                          \
    }                                                                                                      \
    type __tsan_atomic##bits##_exchange(volatile type *a, type v, int /*order*/)                           \
    {                                                                                                      \
        const AtomicStep step(a, __builtin_frame_address(0));                                              \
        return __atomic_exchange_n(a, v, __ATOMIC_SEQ_CST);                                                \
    }                                                                                                      \
    type __tsan_atomic##bits##_fetch_add(volatile type *a, type v, int /*order*/)                          \
    {                                                                                                      \
        const AtomicStep step(a, __builtin_frame_address(0));                                              \
        return __atomic_fetch_add(a, v, __ATOMIC_SEQ_CST);                                                 \
    }                                                                                                      \
    type __tsan_atomic##bits##_fetch_sub(volatile type *a, type v, int /*order*/)                          \
    {                                                                                                      \
        const AtomicStep step(a, __builtin_frame_address(0));                                              \
        return __atomic_fetch_sub(a, v, __ATOMIC_SEQ_CST);                                                 \
    }                                                                                                      \
    type __tsan_atomic##bits##_fetch_and(volatile type *a, type v, int /*order*/)                          \
    {                                                                                                      \
        const AtomicStep step(a, __builtin_frame_address(0));                                              \
        return __atomic_fetch_and(a, v, __ATOMIC_SEQ_CST);                                                 \
    }                                                                                                      \
    type __tsan_atomic##bits##_fetch_or(volatile type *a, type v, int /*order*/)                           \
    {                                                                                                      \
        const AtomicStep step(a, __builtin_frame_address(0));                                              \
        return __atomic_fetch_or(a, v, __ATOMIC_SEQ_CST);                                                  \
    }                                                                                                      \
    type __tsan_atomic##bits##_fetch_xor(volatile type *a, type v, int /*order*/)                          \
    {                                                                                                      \
        const AtomicStep step(a, __builtin_frame_address(0));                                              \
        return __atomic_fetch_xor(a, v, __ATOMIC_SEQ_CST);                                                 \
    }                                                                                                      \
    type __tsan_atomic##bits##_fetch_nand(volatile type *a, type v, int /*order*/)                         \
    {                                                                                                      \
        const AtomicStep step(a, __builtin_frame_address(0));                                              \
        return __atomic_fetch_nand(a, v, __ATOMIC_SEQ_CST);                                                \
    }                                                                                                      \
    int __tsan_atomic##bits##_compare_exchange_strong(volatile type *a, type *expected, type v, int /*o*/, \
                                                      int /*fail*/)                                        \
    {                                                                                                      \
        const AtomicStep step(a, __builtin_frame_address(0));                                              \
        return __atomic_compare_exchange_n(a, expected, v, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST) ? 1  \
                                                                                                      : 0; \
    }                                                                                                      \
    int __tsan_atomic##bits##_compare_exchange_weak(volatile type *a, type *expected, type v, int /*o*/,   \
                                                    int /*fail*/)                                          \
    {                                                                                                      \
        const AtomicStep step(a, __builtin_frame_address(0));                                              \
        return __atomic_compare_exchange_n(a, expected, v, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST) ? 1  \
                                                                                                      : 0; \
    }                                                                                                      \
    type __tsan_atomic##bits##_compare_exchange_val(volatile type *a, type expected, type v, int /*o*/,    \
                                                    int /*fail*/)                                          \
    {                                                                                                      \
        const AtomicStep step(a, __builtin_frame_address(0));                                              \
        __atomic_compare_exchange_n(a, &expected, v, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);           \
        return expected;                                                                                   \
    }

PELLMAR_TSAN_ATOMIC(8, uint8_t)
PELLMAR_TSAN_ATOMIC(16, uint16_t)
PELLMAR_TSAN_ATOMIC(32, uint32_t)
PELLMAR_TSAN_ATOMIC(64, uint64_t)
#undef PELLMAR_TSAN_ATOMIC

void __tsan_atomic_thread_fence(int /*order*/)
{
    __atomic_thread_fence(__ATOMIC_SEQ_CST);
}
void __tsan_atomic_signal_fence(int /*order*/) {}

}  // extern "C"
// NOLINTEND(bugprone-reserved-identifier,readability-identifier-naming)
