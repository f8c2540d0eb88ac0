#include "ecu/traffic_source.h"

#include <algorithm>

#include "bus/can_frame.h"
#include "scenario/json_values.h"

namespace kxsim {

cTrafficSource::cTrafficSource(const sTrafficConfig& config, cBus& bus, iBusContext& context)
    : m_config(config), m_bus(bus), m_context(context) {
    m_timer = m_context.Scheduler().At(m_context.Now() + std::uint64_t{m_config.startMs} * 1000, [this] { SendOne(); });
}

cTrafficSource::~cTrafficSource() { m_context.Scheduler().Cancel(m_timer); }

std::vector<std::uint8_t> cTrafficSource::Message() const {
    std::vector<std::uint8_t> m = m_config.message;
    if (!m_config.sequence) return m;
    // The frame's number in the first data bytes, most significant first.
    const std::size_t first = m_bus.Kind() == eBusKind::Can ? 4 : 0;
    const std::size_t n = std::min<std::size_t>(4, m.size() - std::min(first, m.size()));
    for (std::size_t i = 0; i < n; ++i) m[first + i] = static_cast<std::uint8_t>(m_sent >> (8 * (n - 1 - i)));
    return m;
}

void cTrafficSource::SendOne() {
    m_bus.Inject(Message(), m_config.flags);
    ++m_sent;
    if (m_config.count != 0 && m_sent >= m_config.count) return;
    // A burst goes back to back: each frame in its own step, so the device
    // passes each on before the next arrives.
    m_timer = m_context.Scheduler().At(m_context.Now() + std::uint64_t{m_config.periodMs} * 1000, [this] { SendOne(); });
}

void CheckTraffic(const sTrafficConfig& t, const sBusConfig& bus, const std::string& where) {
    if (bus.kind == eBusKind::Can && !CanFrameOf(t.message, (t.flags & 0x100) != 0))
        scenario_json::Fail(where, "a CAN frame is a 4-byte identifier within its width and 0 to 8 data bytes");
    if (t.message.empty()) scenario_json::Fail(where, "a frame has bytes");
}

}  // namespace kxsim
