// SPDX-License-Identifier: MIT
// The monitor's allocations (monitor_heap.h): pellmar-explore renames each
// of these calls in the monitor's objects (objcopy --redefine-syms) to the
// function of the same name here with the prefix pellmar_seen_, which makes
// the call and keeps the block; the explorer's own calls go straight to
// the C and C++ libraries. A freed block's bytes are forgotten by the race
// detector: a block allocated there next is another object.
#include "explore/engine/monitor_heap.h"
#include "explore/engine/race_detector.h"

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace engine = pellmar::explore::engine;

namespace {

std::map<uintptr_t, std::size_t> &blocks()
{
    static std::map<uintptr_t, std::size_t> held;
    return held;
}

void *kept(void *block, std::size_t size)
{
    if (block != nullptr) {
        blocks()[reinterpret_cast<uintptr_t>(block)] = size;  // NOLINT: an address, compared only
    }
    return block;
}

void forgotten(void *block)
{
    const auto found = blocks().find(reinterpret_cast<uintptr_t>(block));  // NOLINT: as above
    if (found != blocks().end()) {
        engine::races::forget(found->first, found->second);
        blocks().erase(found);
    }
}

}  // namespace

const std::map<uintptr_t, std::size_t> &engine::monitor_blocks()
{
    return blocks();
}

// NOLINTBEGIN(bugprone-reserved-identifier,readability-identifier-naming,cppcoreguidelines-no-malloc): the
// libraries' names, prefixed
extern "C" {

void *pellmar_seen_malloc(std::size_t size)
{
    return kept(std::malloc(size), size);
}

void *pellmar_seen_calloc(std::size_t count, std::size_t size)
{
    return kept(std::calloc(count, size), count * size);
}

void *pellmar_seen_realloc(void *block, std::size_t size)
{
    // Its accesses are forgotten first: a block moved is another object,
    // and one that stays is told again at its new size.
    const auto held = blocks().find(reinterpret_cast<uintptr_t>(block));  // NOLINT: an address, compared only
    const std::size_t old_size = held == blocks().end() ? 0 : held->second;
    forgotten(block);
    void *moved = std::realloc(block, size);
    if (moved == nullptr && size != 0 && old_size != 0) {
        kept(block, old_size);  // it failed, and the block is still the monitor's
    }
    return kept(moved, size);
}

void pellmar_seen_free(void *block)
{
    forgotten(block);
    std::free(block);
}

void *pellmar_seen_aligned_alloc(std::size_t alignment, std::size_t size)
{
    return kept(std::aligned_alloc(alignment, size), size);
}

int pellmar_seen_posix_memalign(void **block, std::size_t alignment, std::size_t size)
{
    const int made = posix_memalign(block, alignment, size);
    if (made == 0) {
        kept(*block, size);
    }
    return made;
}

// operator new and operator delete, by their mangled names: each form,
// plain, of an array, without exceptions, aligned, and sized.
void *pellmar_seen__Znwm(std::size_t size)
{
    return kept(::operator new(size), size);
}

void *pellmar_seen__Znam(std::size_t size)
{
    return kept(::operator new[](size), size);
}

void *pellmar_seen__ZnwmRKSt9nothrow_t(std::size_t size, const std::nothrow_t &tag)
{
    return kept(::operator new(size, tag), size);
}

void *pellmar_seen__ZnamRKSt9nothrow_t(std::size_t size, const std::nothrow_t &tag)
{
    return kept(::operator new[](size, tag), size);
}

void *pellmar_seen__ZnwmSt11align_val_t(std::size_t size, std::align_val_t alignment)
{
    return kept(::operator new(size, alignment), size);
}

void *pellmar_seen__ZnamSt11align_val_t(std::size_t size, std::align_val_t alignment)
{
    return kept(::operator new[](size, alignment), size);
}

void pellmar_seen__ZdlPv(void *block)
{
    forgotten(block);
    ::operator delete(block);
}

void pellmar_seen__ZdaPv(void *block)
{
    forgotten(block);
    ::operator delete[](block);
}

void pellmar_seen__ZdlPvm(void *block, std::size_t size)
{
    forgotten(block);
    ::operator delete(block, size);
}

void pellmar_seen__ZdaPvm(void *block, std::size_t size)
{
    forgotten(block);
    ::operator delete[](block, size);
}

void pellmar_seen__ZdlPvSt11align_val_t(void *block, std::align_val_t alignment)
{
    forgotten(block);
    ::operator delete(block, alignment);
}

void pellmar_seen__ZdaPvSt11align_val_t(void *block, std::align_val_t alignment)
{
    forgotten(block);
    ::operator delete[](block, alignment);
}

void pellmar_seen__ZdlPvmSt11align_val_t(void *block, std::size_t size, std::align_val_t alignment)
{
    forgotten(block);
    ::operator delete(block, size, alignment);
}

void pellmar_seen__ZdaPvmSt11align_val_t(void *block, std::size_t size, std::align_val_t alignment)
{
    forgotten(block);
    ::operator delete[](block, size, alignment);
}

}  // extern "C"
// NOLINTEND(bugprone-reserved-identifier,readability-identifier-naming,cppcoreguidelines-no-malloc)
