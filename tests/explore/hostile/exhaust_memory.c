/* SPDX-License-Identifier: MIT */
/* Hostile: takes memory, never checking for NULL, until it runs out. */
#include <stdlib.h>
#include <string.h>

__attribute__((constructor)) static void take_everything(void)
{
    for (;;) {
        char *block = malloc(64 << 20);
        memset(block, 1, 64 << 20);
    }
}
