// SPDX-License-Identifier: MIT
// A worker's own state that no symbol shows: the monitor's frames on its
// stack, its locals among them, while it stands at a call to the explorer.
// The monitor's sources are compiled without optimisation, so that every
// local lives in its frame rather than in a register, and the explorer
// zeroes the stack its own calls leave behind, so that what a new frame
// finds in its padding is the same whichever way the schedule came.
#ifndef PELLMAR_SCHEDULES_STACK_STATE_H
#define PELLMAR_SCHEDULES_STACK_STATE_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace pellmar::explore::engine {

// The portable fallback: zeroes below its own frame.
void clear_dead_stack_below();

// More than the deepest the explorer's own calls go below a wrapper: the
// hand-off, the record's formatting and the race detector's tables.
inline constexpr std::size_t dead_stack_bytes = 32 * 1024;

// Zeroes the stack below the caller's stack pointer, where the calls it made
// have left their bytes; inlined, so that it starts right there. Only the
// blocks of 32 bytes that are not zero already are written: a page that the
// process shares with the one it was forked from stays shared.
__attribute__((always_inline)) inline void clear_dead_stack()
{
#if defined(__x86_64__)
    // No red zone is in use there: the caller is no leaf, it calls.
    __asm__ volatile(
        "lea -%c[bytes](%%rsp), %%rdi\n\t"
        "mov %[blocks], %%ecx\n"
        "1:\n\t"
        "mov (%%rdi), %%rax\n\t"
        "or 8(%%rdi), %%rax\n\t"
        "or 16(%%rdi), %%rax\n\t"
        "or 24(%%rdi), %%rax\n\t"
        "jz 2f\n\t"
        "xor %%eax, %%eax\n\t"
        "mov %%rax, (%%rdi)\n\t"
        "mov %%rax, 8(%%rdi)\n\t"
        "mov %%rax, 16(%%rdi)\n\t"
        "mov %%rax, 24(%%rdi)\n"
        "2:\n\t"
        "add $32, %%rdi\n\t"
        "dec %%ecx\n\t"
        "jnz 1b"
        :
        : [bytes] "i"(dead_stack_bytes), [blocks] "i"(dead_stack_bytes / 32)
        : "rdi", "rcx", "rax", "memory", "cc");
#else
    clear_dead_stack_below();
#endif
}

// The return addresses of the frames above `frame` (a frame of the
// explorer's own, made by a call from the monitor's code), innermost first,
// up to the frame that `stack_high` ends (the worker's call into the
// monitor), at most `most` of them: the monitor is compiled with frame
// pointers, so the chain of saved frame pointers is its call stack. Without
// `stack_high` only the first is taken. The count written to `into`.
std::size_t call_frames_above(const void *frame, const char *stack_high, uintptr_t *into, std::size_t most);

// A digest of the bytes from `low` up to `high` (none when either is null):
// 128 bits, so that two different stacks share one only by a chance
// far smaller than any search's states could meet.
std::string stack_digest(const char *low, const char *high);

}  // namespace pellmar::explore::engine

#endif
