// SPDX-License-Identifier: MIT
#include "tool/picture_spool.h"

#include <cerrno>
#include <cstdio>
#include <utility>

namespace pellmar::tool {

using trace::draw_second_pass;
using trace::PictureScope;

// Draws a picture from two passes over one trace and puts it in place only when both have
// succeeded. open() settles what the second pass reads, either the caller's descriptor or a spool;
// while the caller feeds survey(), keep() fills that spool, and finish() draws from it and
// commits. The first spool error stays in spool_error_, so every later keep() and finish() reports
// it.
SpooledPicture::SpooledPicture(PictureScope scope, std::string output_path)
    : scope_(scope), output_(std::move(output_path))
{
}

MaybeError SpooledPicture::open(int reread_fd, std::string reread_name)
{
    if (auto failed = output_.open()) {
        return failed;
    }
    reread_fd_ = reread_fd;
    reread_name_ = std::move(reread_name);
    if (reread_fd_ < 0) {
        if (auto failed = open_spool_file(cannot_make_spool_for("the picture"), spool_)) {
            return failed;
        }
    }
    return std::nullopt;
}

MaybeError SpooledPicture::keep(std::string_view chunk)
{
    // After one failed write nothing more is added, as the copy would have a gap. With a reread
    // descriptor there is no spool and this does nothing.
    if (spool_ && spool_error_ == 0 &&
        std::fwrite(chunk.data(), 1, chunk.size(), spool_.get()) != chunk.size()) {
        spool_error_ = errno != 0 ? errno : EIO;
    }
    return spool_failure();
}

MaybeError SpooledPicture::spool_failure() const
{
    if (spool_error_ != 0) {
        return system_error("cannot write the spool file for the picture", spool_error_);
    }
    return std::nullopt;
}

MaybeError SpooledPicture::finish(uint64_t lines)
{
    // The second pass reads through the descriptor, which misses what stdio still buffers.
    if (spool_ && spool_error_ == 0 && std::fflush(spool_.get()) != 0) {
        spool_error_ = errno != 0 ? errno : EIO;
    }
    if (auto failed = spool_failure()) {
        return failed;
    }
    const int fd = spool_ ? fileno(spool_.get()) : reread_fd_;
    std::string svg;
    if (auto failed = from_library(draw_second_pass(
            fd, spool_ ? "the spool file for the picture" : reread_name_, survey_, lines, scope_, svg))) {
        return failed;
    }
    // A short write sets the stream's error flag, on which commit() fails.
    std::fwrite(svg.data(), 1, svg.size(), output_.stream());
    return output_.commit();
}

}  // namespace pellmar::tool
