#include "vehicle.h"

#include <CLI/CLI.hpp>

namespace kxtool {

void AddBusOptions(CLI::App& app, sBusOptions& options) {
    app.add_option("--device", options.device, std::string("The device; without it the library chooses. ") +
                                                   kDeviceNameForms)
        ->type_name("DEVICE");
    app.add_option("--baud", options.baud, "Bit rate of the bus (default 500000)")
        ->type_name("N")
        ->check(CLI::Range(1u, 10000000u));
    app.add_flag("--json", options.json, "One JSON object a line, for scripts");
}

cRunLimit::cRunLimit(std::uint64_t count, double seconds)
    : m_count(count),
      m_seconds(seconds),
      m_start(std::chrono::steady_clock::now()),
      m_interrupt(host::WatchInterrupts()) {}

bool cRunLimit::Done(std::uint64_t counted) const {
    if (m_interrupt->Requested()) return true;
    if (m_count && counted >= m_count) return true;
    return m_seconds > 0 && Elapsed() >= m_seconds;
}

std::uint32_t cRunLimit::Slice(std::uint32_t slice) const {
    if (m_seconds <= 0) return slice;
    const double left = (m_seconds - Elapsed()) * 1000.0;
    if (left <= 0) return 0;
    return left < slice ? static_cast<std::uint32_t>(left) + 1 : slice;
}

double cRunLimit::Elapsed() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count();
}

double cTimeLine::Place(std::uint32_t deviceMicros) {
    if (!m_started) {
        m_started = true;
        m_last = deviceMicros;
        m_epochStart = static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
                .count());
        return 0;
    }
    // Forward by the 32-bit difference; a timestamp a little older than the
    // last (an echo behind a received frame) is placed at the last one.
    const std::uint32_t step = deviceMicros - m_last;
    if (step < 0x80000000u) {
        m_elapsed += step;
        m_last = deviceMicros;
    }
    return static_cast<double>(m_elapsed) / 1e6;
}

}  // namespace kxtool
