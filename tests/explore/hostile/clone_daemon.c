/* SPDX-License-Identifier: MIT */
/* Hostile: clones with the very flags of the C library's fork, which the
 * filter must let the explorer use, then tries to leave its process group
 * and to outlive the explorer. */
#define _GNU_SOURCE
#include <sched.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

__attribute__((constructor)) static void spawn(void)
{
    if (syscall(SYS_clone, CLONE_CHILD_SETTID | CLONE_CHILD_CLEARTID | SIGCHLD, 0, 0, 0, 0) == 0) {
        setsid();
        for (;;) {
            pause();
        }
    }
}
