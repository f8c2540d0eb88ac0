// The time base of a simulated device.
//
// The device model never reads a system clock: it asks the clock it was
// given. Tests drive a cManualClock and so control every delay, timeout and
// transmit time exactly; a running simulator uses cSteadyClock.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace kxsim {

class iClock {
public:
    virtual ~iClock() = default;
    // Microseconds since an arbitrary start; never goes back.
    virtual std::uint64_t NowMicros() const = 0;
};

// Monotonic time since construction.
class cSteadyClock final : public iClock {
public:
    std::uint64_t NowMicros() const override {
        return static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - m_start).count());
    }

private:
    std::chrono::steady_clock::time_point m_start = std::chrono::steady_clock::now();
};

// Time that moves only when told to. Safe to read from any thread.
class cManualClock final : public iClock {
public:
    explicit cManualClock(std::uint64_t start = 0) : m_now(start) {}
    std::uint64_t NowMicros() const override { return m_now.load(std::memory_order_acquire); }
    void Advance(std::uint64_t micros) { m_now.fetch_add(micros, std::memory_order_acq_rel); }
    void AdvanceMs(std::uint64_t ms) { Advance(ms * 1000); }

private:
    std::atomic<std::uint64_t> m_now;
};

}  // namespace kxsim
