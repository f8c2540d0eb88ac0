// The buses of one device: those the scenario names, and one for every other
// pin pair a channel is switched to (CAN on pins 6/14 and 3/11, a loopback
// bus elsewhere), made on first use.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bus/bus.h"

namespace kxsim {

class cKLineBus;

class cBusSet {
public:
    cBusSet(const std::vector<sBusConfig>& buses, iBusContext& context);

    // The bus on a pin pair (either order), made on first use.
    cBus& OnPins(std::uint32_t pinA, std::uint32_t pinB);
    // The K-line bus whose K wire is `kPin` (its L wire does not matter: it
    // carries only the five-baud address), made on first use as
    // "kline-<pin>"; null when that wire belongs to a bus of another kind.
    cKLineBus* KLine(std::uint32_t kPin);
    // By name; null when there is none.
    cBus* Named(const std::string& name);
    const cBus* Named(const std::string& name) const;
    std::vector<const cBus*> All() const;

private:
    iBusContext& m_context;
    std::vector<std::unique_ptr<cBus>> m_buses;
};

// Whether a pin pair (either order) carries a CAN bus: 6/14 high speed, 3/11 the second CAN.
bool IsCanPinPair(std::uint32_t pinA, std::uint32_t pinB);
// The serial bus the board's resources put on a pin pair (either order):
// J1850 VPW on pin 2, J1708 on its pins A and B, GM UART on pin 3, CEC1 on
// its pin A with pin 3.
std::optional<eBusKind> SerialKindOnPins(std::uint32_t pinA, std::uint32_t pinB);
std::unique_ptr<cBus> MakeBus(const sBusConfig& config, iBusContext& context);

}  // namespace kxsim
