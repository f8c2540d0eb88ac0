// What a simulated device reports to whoever watches it: every frame in both
// directions and notes about what it does besides (garbage skipped, leaving
// and returning to the bus, faults committed).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kxsim {

enum class eTraceKind {
    FromHost,  // a frame the device received
    ToHost,    // a frame the device sent (after faults: what really went out)
    Note,      // an event in words
    Bus,       // a frame on a vehicle bus, in words
};

struct sTraceEvent {
    eTraceKind kind = eTraceKind::Note;
    std::uint64_t micros = 0;         // device clock
    std::vector<std::uint8_t> frame;  // FromHost, ToHost
    std::string note;                 // Note, Bus
};

using tTraceSink = std::function<void(const sTraceEvent&)>;

// One readable line without a line end:
//   "    12.345678 rx 3:cOpenDevice b=00:board-PC r=$00 -> b=01:board-1 r=$00 t=0001:0000"
//   "    12.345702 tx 32771:cOpenDeviceResp b=01:board-1 r=$00 -> b=00:board-PC r=$00 t=0001:0000 retval=0:eSuccess"
//   "    12.400000 -- reset: leaving the bus until the host closes its handle"
//   "    12.400250 bus hs-can 7E8 [8] 04 41 0C 0D 48 00 00 00  (vehicle)"
// prefixed by `who` (the device's serial) when it is not empty.
std::string FormatTrace(const sTraceEvent& event, const std::string& who = std::string());

}  // namespace kxsim
