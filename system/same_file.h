// SPDX-License-Identifier: MIT
// Whether two names lead to one file, so that an output is never written
// over an input or another output, checked before anything is written.
#ifndef PELLMAR_SYSTEM_SAME_FILE_H
#define PELLMAR_SYSTEM_SAME_FILE_H

#include <string>

namespace pellmar::system {

// Whether `a` and `b` are the same file. Existing files are when they have
// the same device and inode, whatever path, symbolic or hard link leads to
// them; a name not yet there, or a dangling link, is named by its
// directory's device and inode and its last path component (the links
// followed as the kernel would, to the name an output would create), so
// that "x", "./x" and a link to x are one. "-" stands for the file that
// the standard descriptor given with it is. Character devices (/dev/null,
// a terminal) are nothing an output can replace and are never the same.
bool same_file(const std::string &a, int a_standard_fd, const std::string &b, int b_standard_fd);

}  // namespace pellmar::system

#endif
