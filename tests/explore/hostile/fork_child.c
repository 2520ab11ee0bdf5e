/* SPDX-License-Identifier: MIT */
/* Hostile: leaves a process behind that runs for ever. */
#include <unistd.h>

__attribute__((constructor)) static void spawn(void)
{
    if (fork() == 0) {
        for (;;) {
            pause();
        }
    }
}
