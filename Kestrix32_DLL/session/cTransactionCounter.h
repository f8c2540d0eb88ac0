// The source of a device session's maj_tID values.
//
// An unsigned 8-bit counter, 0 at creation. Each request that expects a
// response takes the counter's value (0 replaced by 1) and advances it, so
// the values run 1, 2, ..., 255, 1, ... and are never 0; 0 stays free to
// mean "no transaction" in the session. Safe to call from several threads:
// each caller gets its own value.
#pragma once

#include <atomic>
#include <cstdint>

namespace kx::vexa {

class cTransactionCounter {
public:
    std::uint16_t Next() {
        std::uint8_t current = m_counter.load(std::memory_order_relaxed);
        std::uint8_t taken;
        do {
            taken = current == 0 ? 1 : current;
        } while (!m_counter.compare_exchange_weak(current, static_cast<std::uint8_t>(taken + 1),
                                                  std::memory_order_relaxed));
        return taken;
    }

    // The value the next call starts from (0 when the counter has wrapped).
    std::uint8_t Peek() const { return m_counter.load(std::memory_order_relaxed); }
    // Sets the counter; for tests and the simulator's fault scenarios.
    void Reset(std::uint8_t value = 0) { m_counter.store(value, std::memory_order_relaxed); }

private:
    std::atomic<std::uint8_t> m_counter{0};
};

}  // namespace kx::vexa
