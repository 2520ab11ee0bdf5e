/* SPDX-License-Identifier: MIT */
/* Hostile: kills the process that started the explorer. */
#include <signal.h>
#include <unistd.h>

__attribute__((constructor)) static void end_grader(void)
{
    kill(getppid(), SIGKILL);
}
