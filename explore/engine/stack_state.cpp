// SPDX-License-Identifier: MIT
#include "explore/engine/stack_state.h"

#include <cstring>

namespace pellmar::explore::engine {

namespace {

uint64_t mixed(uint64_t value)
{
    value ^= value >> 33U;
    value *= 0xff51afd7ed558ccdULL;
    value ^= value >> 33U;
    value *= 0xc4ceb9fe1a85ec53ULL;
    value ^= value >> 33U;
    return value;
}

}  // namespace

__attribute__((noinline)) void clear_dead_stack_below()
{
    volatile char dead[dead_stack_bytes];
    std::memset(const_cast<char *>(dead), 0, sizeof dead);  // NOLINT: volatile, so that it is not left out
    __asm__ volatile("" : : "r"(dead) : "memory");
}

std::size_t call_frames_above(const void *frame, const char *stack_high, uintptr_t *into, std::size_t most)
{
    // A frame holds the caller's frame pointer, then the return address.
    const auto *at = static_cast<const uintptr_t *const *>(frame);
    std::size_t count = 0;
    while (at != nullptr && count < most) {
        into[count++] = reinterpret_cast<uintptr_t>(at[1]);                      // NOLINT: the frame's words
        const auto *caller = reinterpret_cast<const uintptr_t *const *>(at[0]);  // NOLINT
        // Up the stack only, and not past the frame of the call into the
        // monitor, whose caller is the explorer's.
        const auto *end = reinterpret_cast<const char *>(caller) + 2 * sizeof(void *);  // NOLINT
        if (stack_high == nullptr || caller <= at || end >= stack_high) {
            break;
        }
        at = caller;
    }
    return count;
}

std::string stack_digest(const char *low, const char *high)
{
    if (low == nullptr || high == nullptr || high <= low) {
        return {};
    }
    // Eight bytes at a time, the position in the second half, so that
    // equal words at other places give other digests.
    uint64_t first = 0x9e3779b97f4a7c15ULL;
    uint64_t second = 0x6a09e667f3bcc909ULL;
    const char *at = low;
    for (; at + sizeof(uint64_t) <= high; at += sizeof(uint64_t)) {
        uint64_t word = 0;
        std::memcpy(&word, at, sizeof word);
        first = (first ^ word) * 0x100000001b3ULL;
        first ^= first >> 29U;
        second = mixed(second + word + static_cast<uint64_t>(at - low));
    }
    uint64_t tail = static_cast<uint64_t>(high - at) << 56U;
    std::memcpy(&tail, at, static_cast<std::size_t>(high - at));
    first = mixed(first ^ tail);
    second = mixed(second + tail + static_cast<uint64_t>(high - low));
    std::string digest(2 * sizeof(uint64_t), '\0');
    std::memcpy(digest.data(), &first, sizeof first);
    std::memcpy(digest.data() + sizeof first, &second, sizeof second);
    return digest;
}

}  // namespace pellmar::explore::engine
