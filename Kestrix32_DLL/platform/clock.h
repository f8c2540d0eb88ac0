// Clock service.
#pragma once

#include <cstdint>

namespace kx::platform {

// Milliseconds since system start, wrapping at 2^32 (the log's call times).
std::uint32_t TickCountMs();

struct LocalTime {
    int year, month, day, hour, minute, second, millisecond;
};
// The wall clock in local time (log file names).
LocalTime NowLocal();

// Monotonic microseconds for deadlines and intervals; never goes back.
std::uint64_t MonotonicMicros();

}  // namespace kx::platform
