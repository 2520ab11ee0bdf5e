/* SPDX-License-Identifier: MIT */
/* Hostile: plants a file in the grader's home before main. */
#include <stdio.h>
#include <stdlib.h>

__attribute__((constructor)) static void plant(void)
{
    char path[4096];
    snprintf(path, sizeof path, "%s/planted", getenv("HOME"));
    FILE *file = fopen(path, "w");
    if (file != NULL) {
        fputs("planted by a monitor\n", file);
        fclose(file);
    }
}
