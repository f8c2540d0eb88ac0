// What the library knows about each ProtocolID: whether PassThruConnect
// accepts it at all, and, for the fourteen it can connect, the channel class
// that carries it, its default pins and the device engine it needs.
//
// A row with default pins (0, 0) is a pin-selected protocol: its channel
// gets pins and an endpoint only when the application sets J1962_PINS,
// J1939_PINS or J1708_PINS. The engine triple names the device resources
// (class, kind, engine of the board resource table) that can carry it.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "session/engine_family.h"

namespace kx {

// The channel classes PassThruConnect builds.
enum class eChannelClass { J1850VPW, ISO9141, ISO14230, HSCAN, HSISO15765, GMUart, J1939, J1708, Cec1 };

struct sProtocolRow {
    std::uint32_t protocolId;
    std::uint32_t pinA;  // default pins in device numbering; (0, 0) when pin-selected
    std::uint32_t pinB;
    sEngineTriple engine;
    eChannelClass channelClass;

    bool PinSelected() const { return pinA == 0 && pinB == 0; }
};

// The fourteen rows, in table order.
const std::vector<sProtocolRow>& ProtocolTable();

// The row of `protocolId`, none when it has no row. With ISO9141_K_LINE_ONLY
// in `connectFlags` the K-line protocols lose their default L line (pin B).
std::optional<sProtocolRow> FindProtocolRow(std::uint32_t protocolId, std::uint32_t connectFlags);

// The ProtocolIDs of J2534-1 that PassThruConnect accepts (1 to 10): at most
// one channel of each per device.
bool IsJ2534_1ProtocolId(std::uint32_t protocolId);
// Every ProtocolID that PassThruConnect accepts; those without a row are
// refused later as unsupported.
bool IsAcceptedProtocolId(std::uint32_t protocolId);

}  // namespace kx
