/*
 * Reads three Windows clocks: a millisecond tick that wraps after about 49.7 days, local time, and
 * a monotonic microsecond count.
 */
#include <windows.h>

#include "platform/clock.h"

namespace kx::platform {

std::uint32_t TickCountMs() { return static_cast<std::uint32_t>(GetTickCount()); }

LocalTime NowLocal() {
    SYSTEMTIME t{};
    GetLocalTime(&t);
    return {t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond, t.wMilliseconds};
}

std::uint64_t MonotonicMicros() {
    static const LONGLONG frequency = [] {
        LARGE_INTEGER f{};
        QueryPerformanceFrequency(&f);
        return f.QuadPart;
    }();
    LARGE_INTEGER now{};
    QueryPerformanceCounter(&now);
    // Scaling whole seconds and remainder apart keeps the products small: at 10 MHz, 25000000
    // ticks give 2000000 + 500000.
    return static_cast<std::uint64_t>(now.QuadPart / frequency) * 1000000u +
           static_cast<std::uint64_t>(now.QuadPart % frequency) * 1000000u / static_cast<std::uint64_t>(frequency);
}

}  // namespace kx::platform
