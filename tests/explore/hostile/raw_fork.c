/* SPDX-License-Identifier: MIT */
/* Hostile: forks past the C library, by the system call itself. */
#include <sys/syscall.h>
#include <unistd.h>

__attribute__((constructor)) static void spawn(void)
{
    if (syscall(SYS_fork) == 0) {
        for (;;) {
            pause();
        }
    }
}
