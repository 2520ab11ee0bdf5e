// SPDX-License-Identifier: MIT
#include "tool/picture_spool.h"

#include <cerrno>
#include <cstdio>
#include <utility>

namespace pellmar_trace {

SpooledPicture::SpooledPicture(PictureScope scope, std::string output_path)
    : scope_(scope), output_(std::move(output_path))
{
}

MaybeFailure SpooledPicture::open(int reread_fd, std::string reread_name)
{
    if (auto failed = output_.open()) {
        return failed;
    }
    reread_fd_ = reread_fd;
    reread_name_ = std::move(reread_name);
    if (reread_fd_ < 0) {
        spool_ = open_spool_file();
        if (!spool_) {
            return failure("cannot make a spool file for the picture", errno);
        }
    }
    return std::nullopt;
}

int SpooledPicture::keep(std::string_view chunk)
{
    if (spool_ && spool_error_ == 0 && std::fwrite(chunk.data(), 1, chunk.size(), spool_.get()) != chunk.size()) {
        spool_error_ = errno != 0 ? errno : EIO;
    }
    return spool_error_;
}

MaybeFailure SpooledPicture::finish(uint64_t lines)
{
    if (spool_ && (spool_error_ != 0 || std::fflush(spool_.get()) != 0)) {
        return failure("cannot write the spool file for the picture", spool_error_ != 0 ? spool_error_ : errno);
    }
    const int fd = spool_ ? fileno(spool_.get()) : reread_fd_;
    std::string svg;
    if (auto failed = draw_second_pass(fd, spool_ ? "the spool file for the picture" : reread_name_, survey_, lines,
                                       scope_, svg)) {
        return failed;
    }
    std::fwrite(svg.data(), 1, svg.size(), output_.stream());
    return output_.commit();
}

}  // namespace pellmar_trace
