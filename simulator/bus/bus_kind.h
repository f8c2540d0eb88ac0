// The kinds of vehicle bus a scenario can name, and how a bus spends time.
#pragma once

#include <optional>
#include <string>

namespace kxsim {

enum class eBusKind {
    Can,       // CAN: identifier arbitration, acknowledgement, bit timing
    KLine,     // ISO 9141 / ISO 14230
    J1850Vpw,
    J1708,
    Uart,      // GM UART
    Cec1,      // CEC1: one line, no check byte
    Loopback,  // any pins: frames reach the other nodes unchanged
};

// "instant": a frame reaches the other nodes when it is sent; "wire": it
// occupies the bus for its bit time first.
enum class eBusTiming { Instant, Wire };

const char* BusKindName(eBusKind kind);  // "can", "kline", "vpw", "j1708", "uart", "cec1", "loopback"
std::optional<eBusKind> BusKindFromName(const std::string& name);
const char* BusTimingName(eBusTiming timing);
std::optional<eBusTiming> BusTimingFromName(const std::string& name);

}  // namespace kxsim
