// SPDX-License-Identifier: MIT
#include "trace/slice_spool.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace pellmar::trace {

namespace {

// A block on disk: the offset of the chain's next block (no_block at its
// end), then its slices, each the start, the end and the kind.
constexpr std::size_t link_bytes = sizeof(uint64_t);
constexpr std::size_t slice_bytes = 2 * sizeof(int64_t) + 1;

void put(unsigned char *at, const void *value, std::size_t size)
{
    std::memcpy(at, value, size);
}

}  // namespace

SliceSpool::SliceSpool(int fd, std::string name, std::size_t block_slices)
    : fd_(fd), name_(std::move(name)), block_slices_(block_slices < 1 ? 1 : block_slices)
{
}

std::size_t SliceSpool::block_bytes() const
{
    return link_bytes + block_slices_ * slice_bytes;
}

std::size_t SliceSpool::open_chain()
{
    chains_.emplace_back();
    Chain &chain = chains_.back();
    chain.block.resize(link_bytes);
    put(chain.block.data(), &no_block, link_bytes);
    return chains_.size() - 1;
}

void SliceSpool::append(std::size_t chain_number, const Slice &slice)
{
    if (write_error_ != 0) {
        return;
    }
    Chain &chain = chains_[chain_number];
    grow_block(chain.block);
    unsigned char *at = chain.block.data() + link_bytes + chain.filled * slice_bytes;
    put(at, &slice.start_ms, sizeof slice.start_ms);
    put(at + sizeof slice.start_ms, &slice.end_ms, sizeof slice.end_ms);
    at[2 * sizeof(int64_t)] = static_cast<unsigned char>(slice.kind);
    if (++chain.filled == block_slices_) {
        write_full_block(chain);
    }
}

// A block grows as its slices come, doubling up to a whole block, so that
// a worker with few slices holds few bytes.
void SliceSpool::grow_block(std::vector<unsigned char> &block) const
{
    const std::size_t size = block.size() + slice_bytes;
    if (size > block.capacity()) {
        block.reserve(std::min(block_bytes(), std::max(size, 2 * block.capacity())));
    }
    block.resize(size);
}

// Appends the block at the file's end, then links the chain's last block
// on disk to it; the block is then taken up again, empty.
void SliceSpool::write_full_block(Chain &chain)
{
    const uint64_t offset = file_end_;
    if (!write_at(chain.block.data(), chain.block.size(), offset)) {
        return;
    }
    file_end_ += chain.block.size();
    if (chain.last != no_block) {
        unsigned char link[link_bytes];
        put(link, &offset, link_bytes);
        if (!write_at(link, link_bytes, chain.last)) {
            return;
        }
    } else {
        chain.first = offset;
    }
    chain.last = offset;
    ++chain.blocks_on_disk;
    chain.block.resize(link_bytes);
    chain.filled = 0;
}

// A write cut short is carried on; one that fails is kept as the spool's
// error.
bool SliceSpool::write_at(const unsigned char *bytes, std::size_t size, uint64_t offset)
{
    while (size > 0) {
        const ssize_t written = pwrite(fd_, bytes, size, static_cast<off_t>(offset));
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            write_error_ = written < 0 && errno != 0 ? errno : ENOSPC;
            return false;
        }
        bytes += written;
        size -= static_cast<std::size_t>(written);
        offset += static_cast<uint64_t>(written);
    }
    return true;
}

MaybeFailure SliceSpool::read_block(uint64_t offset, std::vector<unsigned char> &block) const
{
    std::size_t done = 0;
    while (done < block.size()) {
        const ssize_t got =
            pread(fd_, block.data() + done, block.size() - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            // A spool that ends early was cut by someone else.
            return failure("cannot read " + name_, got < 0 ? errno : EIO);
        }
        done += static_cast<std::size_t>(got);
    }
    return std::nullopt;
}

MaybeFailure SliceSpool::write_failure() const
{
    if (write_error_ == 0) {
        return std::nullopt;
    }
    return failure("cannot write " + name_, write_error_);
}

Slice SliceSpool::decode(const std::vector<unsigned char> &block, std::size_t index)
{
    const unsigned char *at = block.data() + link_bytes + index * slice_bytes;
    Slice slice{};
    std::memcpy(&slice.start_ms, at, sizeof slice.start_ms);
    std::memcpy(&slice.end_ms, at + sizeof slice.start_ms, sizeof slice.end_ms);
    slice.kind = static_cast<StretchKind>(at[2 * sizeof(int64_t)]);
    return slice;
}

uint64_t SliceSpool::next_of(const std::vector<unsigned char> &block)
{
    uint64_t next = 0;
    std::memcpy(&next, block.data(), link_bytes);
    return next;
}

}  // namespace pellmar::trace
