// SPDX-License-Identifier: MIT
// Writes a valid trace of any length, fast and in constant memory, for
// measuring pellmar-trace on traces longer than a run could write in
// reasonable time. Items go through the buffer in batches that fill it:
// `capacity` producers each make and add one, then `capacity` consumers each
// remove and use one, with the workers taken in turn; 1 ms passes between
// lines of a batch. Valid for the numbers
// `capacity producers consumers items D D`, D being 1, as long as
// producers and consumers are at least the capacity.
//
//   write_trace PRODUCERS CONSUMERS ITEMS CAPACITY > trace
#include <cstdint>
#include <cstdio>
#include <cstdlib>

int main(int argc, char *argv[])
{
    if (argc != 5) {
        std::fputs("usage: write_trace PRODUCERS CONSUMERS ITEMS CAPACITY\n", stderr);
        return 2;
    }
    const long producers = std::strtol(argv[1], nullptr, 10);
    const long consumers = std::strtol(argv[2], nullptr, 10);
    const long items = std::strtol(argv[3], nullptr, 10);
    const long capacity = std::strtol(argv[4], nullptr, 10);
    if (producers < capacity || consumers < capacity || items < 1 || capacity < 1) {
        std::fputs("write_trace: needs PRODUCERS, CONSUMERS >= CAPACITY >= 1 and ITEMS >= 1\n", stderr);
        return 2;
    }
    static char buffer[1 << 20];
    std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
    long time = 1;
    long producer = 0;
    long consumer = 0;
    for (long done = 0; done < items;) {
        const long batch = items - done < capacity ? items - done : capacity;
        for (long j = 0; j < batch; ++j) {
            const long id = (producer + j) % producers;
            std::printf("at time %ld producer %ld produced item\n", time, id);
            std::printf("at time %ld producer %ld adding item, count now %ld\n", time, id, j + 1);
            ++time;
        }
        for (long j = 0; j < batch; ++j) {
            const long id = (consumer + j) % consumers;
            std::printf("at time %ld consumer %ld removing item, count now %ld\n", time, id, batch - j - 1);
        }
        ++time;
        for (long j = 0; j < batch; ++j) {
            std::printf("at time %ld consumer %ld consumed item\n", time, (consumer + j) % consumers);
        }
        producer = (producer + batch) % producers;
        consumer = (consumer + batch) % consumers;
        done += batch;
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}
