// host/sleep_web.cpp: the browser's sleep (the web build only): sleeping
// gives the browser its turn.  The start-up
// paces the frames with clock_nanosleep; in a page a thread that waits in
// place stops the page (and its sound) from running, so this definition,
// which takes the place of the C library's, yields to the browser for the
// time asked instead.
#include "host/web.h"
#include "base/base.h"
#include <cerrno>
#include <ctime>

void web_sleep_ns(int64_t ns)
{
    // Whole milliseconds, rounded up, so that the deadline has passed on
    // waking; a wait under a millisecond still yields once.
    web_yield(ns > 0 ? (int32_t)((ns + 999999) / 1000000) : 0);
}

extern "C" int clock_nanosleep(clockid_t clock, int flags, const struct timespec* request, struct timespec* remain)
{
    if (request->tv_nsec < 0 || request->tv_nsec >= 1000000000)
        return EINVAL;
    int64_t ns = (int64_t)request->tv_sec * 1000000000 + request->tv_nsec;
    if (flags & TIMER_ABSTIME) {
        if (clock != CLOCK_MONOTONIC)   // the one clock (base) is the monotonic one
            return EINVAL;
        ns -= clock_ns();
    }
    web_sleep_ns(ns);
    if (remain && !(flags & TIMER_ABSTIME))
        remain->tv_sec = remain->tv_nsec = 0;
    return 0;
}
