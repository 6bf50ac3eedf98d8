// The monotonic clock.
#include "host/host.h"
#include <ctime>

// Returns nanoseconds from an arbitrary start, so only differences between readings mean anything;
// seconds widen to 64 bits before the multiplication.
int64_t host_clock_ns()
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (int64_t)t.tv_sec * 1000000000 + t.tv_nsec;
}
