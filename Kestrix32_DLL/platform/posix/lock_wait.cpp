// Timed condition waits on Linux: the condition runs on CLOCK_MONOTONIC, so
// the absolute time handed to the thread library is a monotonic one.
#include <pthread.h>
#include <time.h>

#include "platform/lock.h"

namespace kx::platform {

int InitDeadlineCondition(pthread_cond_t* cond) {
    pthread_condattr_t attr;
    int rc = pthread_condattr_init(&attr);
    if (rc != 0) return rc;
    rc = pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    if (rc == 0) rc = pthread_cond_init(cond, &attr);
    pthread_condattr_destroy(&attr);
    return rc;
}

int WaitForDeadline(pthread_cond_t* cond, pthread_mutex_t* mutex, const Deadline& deadline) {
    // The deadline is kept in MonotonicMicros; the time left is carried
    // over to a fresh CLOCK_MONOTONIC reading, so the two need not share
    // an origin.
    std::uint64_t remaining = deadline.RemainingMicros();
    if (remaining == 0) return ETIMEDOUT;
    timespec at{};
    if (clock_gettime(CLOCK_MONOTONIC, &at) != 0) return errno;
    std::uint64_t nanos = static_cast<std::uint64_t>(at.tv_nsec) + (remaining % 1000000u) * 1000u;
    std::uint64_t seconds = static_cast<std::uint64_t>(at.tv_sec) + remaining / 1000000u + nanos / 1000000000u;
    constexpr std::uint64_t kMaxSeconds = static_cast<std::uint64_t>(std::numeric_limits<time_t>::max());
    at.tv_sec = static_cast<time_t>(seconds > kMaxSeconds ? kMaxSeconds : seconds);
    at.tv_nsec = static_cast<long>(nanos % 1000000000u);
    return pthread_cond_timedwait(cond, mutex, &at);
}

}  // namespace kx::platform
