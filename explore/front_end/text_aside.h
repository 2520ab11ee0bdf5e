// SPDX-License-Identifier: MIT
// With --json -, standard output is the record's: the text that would go
// there goes to standard error meanwhile, so that a program reading the
// record reads nothing else.
#ifndef PELLMAR_EXPLORE_TEXT_ASIDE_H
#define PELLMAR_EXPLORE_TEXT_ASIDE_H

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

namespace pellmar::explore {

class TextAside {
public:
    explicit TextAside(bool aside)
    {
        std::fflush(stdout);
        saved_ = aside ? fcntl_dup(STDOUT_FILENO) : -1;
        if (saved_ >= 0) {
            dup2(STDERR_FILENO, STDOUT_FILENO);
        }
    }
    TextAside(const TextAside &) = delete;
    TextAside &operator=(const TextAside &) = delete;
    ~TextAside() { restore(); }

    // Standard output as it was, for the record.
    void restore()
    {
        if (saved_ >= 0) {
            std::fflush(stdout);
            dup2(saved_, STDOUT_FILENO);
            close(saved_);
            saved_ = -1;
        }
    }

private:
    static int fcntl_dup(int fd) { return fcntl(fd, F_DUPFD_CLOEXEC, 3); }
    int saved_ = -1;
};

}  // namespace pellmar::explore

#endif
