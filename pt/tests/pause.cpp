// Waits that run their full length whatever signal prints its line meanwhile.
#include "pause.h"

#include <cerrno>
#include <time.h>

void pause_microseconds(unsigned long microseconds)
{
    // Against an absolute end, so that any number of interruptions adds nothing.
    timespec end;
    clock_gettime(CLOCK_MONOTONIC, &end);
    end.tv_sec += static_cast<time_t>(microseconds / 1000000);
    end.tv_nsec += static_cast<long>(microseconds % 1000000) * 1000;
    if (end.tv_nsec >= 1000000000) {
        ++end.tv_sec;
        end.tv_nsec -= 1000000000;
    }
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &end, nullptr) == EINTR) {
    }
}

void pause_seconds(unsigned seconds)
{
    pause_microseconds(seconds * 1000000UL);
}
