// The one clock of the program: every wait, pace and timing reads it.
#include "base/base.h"
#include <ctime>

int64_t clock_ns()
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (int64_t)t.tv_sec * 1000000000 + t.tv_nsec;
}
