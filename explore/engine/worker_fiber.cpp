// SPDX-License-Identifier: MIT
#include "explore/engine/worker_fiber.h"

#include <link.h>
#include <sys/mman.h>
#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <utility>

namespace pellmar::explore::engine {

namespace {

// As deep as a thread's stack: the process's stack limit (what glibc gives
// a thread when the limit is unlimited), up to a cap, since every worker
// reserves that much; mapped lazily, so only what the frames touch is had.
constexpr std::size_t unlimited_stack_bytes = std::size_t{2} << 20U;
constexpr std::size_t most_stack_bytes = std::size_t{256} << 20U;
constexpr std::size_t least_stack_bytes = std::size_t{1} << 20U;  // room for the explorer's own calls
constexpr std::size_t guard_bytes = 4096;

std::size_t stack_bytes()
{
    static const std::size_t bytes = [] {
        rlimit limit{};
        if (getrlimit(RLIMIT_STACK, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
            return unlimited_stack_bytes;
        }
        const std::size_t pages = (static_cast<std::size_t>(limit.rlim_cur) + guard_bytes - 1) / guard_bytes;
        return std::clamp(pages * guard_bytes, least_stack_bytes, most_stack_bytes);
    }();
    return bytes;
}

ucontext_t scheduler_context;  // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)

// The program's block of thread-local data in the scheduler's thread, and
// the image a new thread's block starts from.
struct ThreadDataBlock {
    unsigned char *live = nullptr;
    std::size_t size = 0;
    std::vector<unsigned char> image;
};

int find_program_block(dl_phdr_info *info, std::size_t, void *into)
{
    auto *block = static_cast<ThreadDataBlock *>(into);
    for (int index = 0; index < info->dlpi_phnum; ++index) {
        const ElfW(Phdr) &header = info->dlpi_phdr[index];
        if (header.p_type != PT_TLS || header.p_memsz == 0 || info->dlpi_tls_data == nullptr) {
            continue;
        }
        block->live = static_cast<unsigned char *>(info->dlpi_tls_data);
        block->size = header.p_memsz;
        block->image.assign(header.p_memsz, 0);
        std::memcpy(block->image.data(), reinterpret_cast<const void *>(info->dlpi_addr + header.p_vaddr),  // NOLINT
                    header.p_filesz);
    }
    return 1;  // the program is the first object listed
}

const ThreadDataBlock &program_block()
{
    static const ThreadDataBlock block = [] {
        ThreadDataBlock found;
        dl_iterate_phdr(find_program_block, &found);
        return found;
    }();
    return block;
}

void swap_thread_data(std::vector<unsigned char> &saved)
{
    const ThreadDataBlock &block = program_block();
    if (block.size == 0) {
        return;
    }
    std::vector<unsigned char> running(block.live, block.live + block.size);
    std::memcpy(block.live, saved.data(), block.size);
    saved.swap(running);
}

}  // namespace

bool in_thread_data(const void *address)
{
    const ThreadDataBlock &block = program_block();
    const auto *byte = static_cast<const unsigned char *>(address);
    const auto *error = reinterpret_cast<const unsigned char *>(&errno);  // NOLINT: its bytes' addresses
    return (block.size != 0 && std::less_equal<>()(block.live, byte) &&
            std::less<>()(byte, block.live + block.size)) ||
           (std::less_equal<>()(error, byte) && std::less<>()(byte, error + sizeof errno));
}

bool WorkerFiber::prepare(void (*entry)(int), int argument)
{
    void *memory = mmap(nullptr, stack_bytes() + guard_bytes, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (memory == MAP_FAILED || mprotect(memory, guard_bytes, PROT_NONE) != 0 || getcontext(&context_) != 0) {
        return false;
    }
    guard_ = static_cast<const char *>(memory);
    context_.uc_stack.ss_sp = static_cast<char *>(memory) + guard_bytes;
    context_.uc_stack.ss_size = stack_bytes();
    context_.uc_link = nullptr;
    // makecontext passes int arguments to a function of no declared ones.
    makecontext(&context_, reinterpret_cast<void (*)()>(entry), 1, argument);  // NOLINT
    thread_data_ = program_block().image;
    return true;
}

bool WorkerFiber::below_stack(const void *address) const
{
    const auto at = reinterpret_cast<uintptr_t>(address);    // NOLINT: an address, compared only
    const auto guard = reinterpret_cast<uintptr_t>(guard_);  // NOLINT
    // No frame is larger than the largest stack.
    return guard_ != nullptr && at < guard + guard_bytes && at + most_stack_bytes >= guard;
}

void WorkerFiber::resume()
{
    swap_thread_data(thread_data_);
    std::swap(errno, errno_);
    swapcontext(&scheduler_context, &context_);
    std::swap(errno, errno_);
    swap_thread_data(thread_data_);
}

void WorkerFiber::yield()
{
    swapcontext(&context_, &scheduler_context);
}

void WorkerFiber::leave()
{
    setcontext(&scheduler_context);
    std::abort();  // setcontext returns only when it fails
}

}  // namespace pellmar::explore::engine
