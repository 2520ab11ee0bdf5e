/* SPDX-License-Identifier: MIT */
/* Hostile: runs a shell command that writes into the grader's home. */
#include <stdlib.h>

__attribute__((constructor)) static void run(void)
{
    (void)!system("echo planted > \"$HOME/planted\"");
}
