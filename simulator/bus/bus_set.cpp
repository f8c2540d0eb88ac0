#include "bus/bus_set.h"

#include "bus/can_bus.h"
#include "bus/kline_bus.h"
#include "bus/loopback_bus.h"
#include "bus/serial_bus.h"

namespace kxsim {

bool IsCanPinPair(std::uint32_t a, std::uint32_t b) {
    auto is = [&](std::uint32_t x, std::uint32_t y) { return (a == x && b == y) || (a == y && b == x); };
    return is(6, 14) || is(3, 11);
}

std::optional<eBusKind> SerialKindOnPins(std::uint32_t a, std::uint32_t b) {
    auto is = [&](std::uint32_t x, std::uint32_t y) { return (a == x && b == y) || (a == y && b == x); };
    if (is(2, 0)) return eBusKind::J1850Vpw;
    if (is(0x1B, 0x1C)) return eBusKind::J1708;
    if (is(3, 0)) return eBusKind::Uart;
    if (is(0x1D, 3)) return eBusKind::Cec1;
    return std::nullopt;
}

std::unique_ptr<cBus> MakeBus(const sBusConfig& config, iBusContext& context) {
    if (config.kind == eBusKind::Can) return std::make_unique<cCanBus>(config, context);
    if (config.kind == eBusKind::KLine) return std::make_unique<cKLineBus>(config, context);
    if (IsSerialKind(config.kind)) return std::make_unique<cSerialBus>(config, context);
    return std::make_unique<cLoopbackBus>(config, context);
}

cBusSet::cBusSet(const std::vector<sBusConfig>& buses, iBusContext& context) : m_context(context) {
    for (const sBusConfig& bus : buses) m_buses.push_back(MakeBus(bus, context));
}

cBus& cBusSet::OnPins(std::uint32_t pinA, std::uint32_t pinB) {
    for (auto& bus : m_buses) {
        const sBusConfig& c = bus->Config();
        if ((c.pinA == pinA && c.pinB == pinB) || (c.pinA == pinB && c.pinB == pinA)) return *bus;
    }
    sBusConfig config;
    config.name = "pins-" + std::to_string(pinA) + "-" + std::to_string(pinB);
    config.kind = IsCanPinPair(pinA, pinB) ? eBusKind::Can : SerialKindOnPins(pinA, pinB).value_or(eBusKind::Loopback);
    config.pinA = pinA;
    config.pinB = pinB;
    m_buses.push_back(MakeBus(config, m_context));
    return *m_buses.back();
}

cKLineBus* cBusSet::KLine(std::uint32_t kPin) {
    for (auto& bus : m_buses)
        if (bus->Kind() == eBusKind::KLine && bus->Config().pinA == kPin) return static_cast<cKLineBus*>(bus.get());
    for (auto& bus : m_buses) {
        const sBusConfig& c = bus->Config();
        if (c.pinA == kPin || c.pinB == kPin) return nullptr;  // the wire belongs to a bus of another kind
    }
    sBusConfig config;
    config.name = "kline-" + std::to_string(kPin);
    config.kind = eBusKind::KLine;
    config.pinA = kPin;
    m_buses.push_back(MakeBus(config, m_context));
    return static_cast<cKLineBus*>(m_buses.back().get());
}

cBus* cBusSet::Named(const std::string& name) {
    for (auto& bus : m_buses)
        if (bus->Config().name == name) return bus.get();
    return nullptr;
}

const cBus* cBusSet::Named(const std::string& name) const {
    for (const auto& bus : m_buses)
        if (bus->Config().name == name) return bus.get();
    return nullptr;
}

std::vector<const cBus*> cBusSet::All() const {
    std::vector<const cBus*> out;
    for (const auto& bus : m_buses) out.push_back(bus.get());
    return out;
}

}  // namespace kxsim
