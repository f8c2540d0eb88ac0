// Timed condition waits on Windows. winpthreads measures an absolute
// timeout against the wall clock; its relative wait does not, so the time
// left until the monotonic deadline is handed over as a relative one and
// recomputed on every call.
#include <pthread.h>

#include "platform/lock.h"

namespace kx::platform {

int InitDeadlineCondition(pthread_cond_t* cond) { return pthread_cond_init(cond, nullptr); }

int WaitForDeadline(pthread_cond_t* cond, pthread_mutex_t* mutex, const Deadline& deadline) {
    std::uint64_t remaining = deadline.RemainingMicros();
    if (remaining == 0) return ETIMEDOUT;
    // winpthreads waits in whole milliseconds and may return a little
    // early; the caller's loop then waits again for what is left.
    constexpr std::uint64_t kMaxSeconds = 0x7FFFFFFFu;
    std::uint64_t seconds = remaining / 1000000u;
    timespec span{};
    span.tv_sec = static_cast<time_t>(seconds > kMaxSeconds ? kMaxSeconds : seconds);
    span.tv_nsec = static_cast<long>((remaining % 1000000u) * 1000u);
    int rc = pthread_cond_timedwait_relative_np(cond, mutex, &span);
    if (rc == ETIMEDOUT && deadline.RemainingMicros() != 0) return 0;
    return rc;
}

}  // namespace kx::platform
