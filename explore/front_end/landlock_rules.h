// SPDX-License-Identifier: MIT
// The sandbox's file rules, by Landlock: the explorer's processes may read
// and run what a program linked by the system's compiler needs (/usr, /lib
// and the loader's cache, and the directories of LD_LIBRARY_PATH), write
// /dev/null, and do anything in pellmar-explore's private directory, and
// nothing else of the file system; from ABI 4 on, no TCP port either; from
// ABI 6 on, no signal past their own processes and no abstract socket of
// another's. Raw system calls: Debian 12 has no library for it.
#ifndef PELLMAR_EXPLORE_LANDLOCK_RULES_H
#define PELLMAR_EXPLORE_LANDLOCK_RULES_H

#include <string>
#include <vector>

namespace pellmar::explore {

// The kernel's Landlock ABI version, 0 when it has none (not built in, or
// not enabled at boot).
int landlock_abi();

// Restricts the calling process and all it starts after, for good; `abi`
// from landlock_abi(); `readable`, files it may read besides (the
// monitor's own sources, whose lines the explorer names and shows). For the
// child between fork and exec: returns 0 or the errno of what failed.
int restrict_files(int abi, const std::string &private_directory, const std::vector<std::string> &readable);

}  // namespace pellmar::explore

#endif
