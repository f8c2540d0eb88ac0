#include "diag/call_clock.h"

#include <atomic>

#include "platform/clock.h"

namespace kx {

namespace {
// Milliseconds of the tick counter that call times count from; 0 until set.
std::atomic<std::uint32_t> g_callTimeBase{0};
}  // namespace

double CallTime() {
    std::uint32_t elapsed = platform::TickCountMs() - g_callTimeBase.load(std::memory_order_acquire);
    return static_cast<double>(elapsed) / 1000.0;
}

void StartCallClockOnce() {
    std::uint32_t unset = 0;
    g_callTimeBase.compare_exchange_strong(unset, platform::TickCountMs(), std::memory_order_acq_rel);
}

}  // namespace kx
