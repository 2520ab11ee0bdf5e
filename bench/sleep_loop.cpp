// A bare loop of 1 ms sleeps, the yardstick for the serial run's fidelity:
// the same sleep call and timer slack as test-pellmar, nothing else.
//
//   sleep_loop COUNT
#include "driver/delay.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char *argv[])
{
    const long count = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 2000;
    if (count <= 0) {
        std::fputs("usage: sleep_loop COUNT\n", stderr);
        return 2;
    }
    use_fine_timer_slack_for(2);  // one producer and one consumer, as in the serial run
    for (long i = 0; i < count; ++i) {
        sleep_in_full(1000);
    }
    return 0;
}
