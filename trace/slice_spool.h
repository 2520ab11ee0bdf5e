// SPDX-License-Identifier: MIT
// The slices of many workers, which arrive interleaved, kept on disk so
// that each worker's can be read back whole and in order while memory
// grows with the workers, not with the slices.
//
// Each worker's slices are a chain of fixed-size blocks in one unnamed
// temporary file. A worker fills one block in memory; a full block is
// appended to the file, and the worker's previous block on disk is patched
// to point at it. So a worker holds only the offsets of its first and last
// blocks on disk and the one block it is filling; reading it back follows
// the chain, then takes the block in memory.
//
// Calling order: open chains and append to them in any order; read them
// back (for_each) only after the last append. The first failed write is
// kept: later appends are dropped and for_each reports it.
#ifndef PELLMAR_TRACE_SLICE_SPOOL_H
#define PELLMAR_TRACE_SLICE_SPOOL_H

#include "trace/failure.h"
#include "trace/worker_timeline.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace pellmar::trace {

struct Slice {
    int64_t start_ms;
    int64_t end_ms;
    StretchKind kind;
};

class SliceSpool {
public:
    // Spools to `fd`, an empty file open for reading and writing that the
    // caller owns, named `name` in messages ("the temporary file in /tmp");
    // `block_slices` (at least 1) slices to a block.
    SliceSpool(int fd, std::string name, std::size_t block_slices);

    // A new, empty chain; its number is the count of chains before it.
    std::size_t open_chain();

    void append(std::size_t chain, const Slice &slice);

    // The first failed write, if any.
    MaybeFailure write_failure() const;

    // Hands each slice of `chain`, in the order appended, to on_slice.
    // Fails on the first failed write or read of the file.
    template <typename OnSlice>
    MaybeFailure for_each(std::size_t chain, OnSlice &&on_slice)
    {
        if (auto failed = write_failure()) {
            return failed;
        }
        const Chain &links = chains_[chain];
        std::vector<unsigned char> block(block_bytes());
        uint64_t at = links.first;
        for (uint64_t n = 0; n < links.blocks_on_disk; ++n) {
            if (auto failed = read_block(at, block)) {
                return failed;
            }
            for (std::size_t i = 0; i < block_slices_; ++i) {
                on_slice(decode(block, i));
            }
            at = next_of(block);
        }
        for (std::size_t i = 0; i < links.filled; ++i) {
            on_slice(decode(links.block, i));
        }
        return std::nullopt;
    }

private:
    static constexpr uint64_t no_block = UINT64_MAX;

    struct Chain {
        uint64_t first = no_block;  // offsets in the file
        uint64_t last = no_block;
        std::vector<unsigned char> block;  // the one being filled: link, then its slices so far
        std::size_t filled = 0;
        uint64_t blocks_on_disk = 0;
    };

    std::size_t block_bytes() const;
    void grow_block(std::vector<unsigned char> &block) const;
    void write_full_block(Chain &chain);
    bool write_at(const unsigned char *bytes, std::size_t size, uint64_t offset);
    MaybeFailure read_block(uint64_t offset, std::vector<unsigned char> &block) const;
    static Slice decode(const std::vector<unsigned char> &block, std::size_t index);
    static uint64_t next_of(const std::vector<unsigned char> &block);

    int fd_;
    std::string name_;
    std::size_t block_slices_;
    std::vector<Chain> chains_;
    uint64_t file_end_ = 0;
    int write_error_ = 0;
};

}  // namespace pellmar::trace

#endif
