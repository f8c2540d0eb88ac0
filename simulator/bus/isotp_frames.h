// The frames of ISO 15765-2 on CAN, as both ends of a simulated
// conversation lay them out: the ECUs (ecu/isotp_adapter.*) and the device's
// own ISO 15765 engine (endpoint/engines/iso15765_engine.*).
//
// The protocol control information (PCI) starts the frame's data, after the
// address byte with extended addressing: its high nibble is the frame type.
//   single frame       0L             L data bytes (1 .. 7, 6 with an address byte)
//   first frame        1L LL          12-bit length (8 .. 4095); 10 00 and a
//                                     32-bit length for longer messages
//   consecutive frame  2N             sequence number N: 1 .. 15, then 0 ..
//   flow control       3S BS ST       status S (continue, wait, overflow),
//                                     block size (0: no further flow control),
//                                     separation time STmin
#pragma once

#include <cstdint>

namespace kxsim::isotp {

enum eFrameType : std::uint8_t { kSingle = 0x0, kFirst = 0x1, kConsecutive = 0x2, kFlowControl = 0x3 };
enum eFlowStatus : std::uint8_t { kContinue = 0x0, kWait = 0x1, kOverflow = 0x2 };

// What the 12-bit length of a first frame holds.
inline constexpr std::uint32_t kMaxShortLength = 4095;

// The separation time an STmin byte asks for, in microseconds: 0x00-0x7F
// milliseconds, 0xF1-0xF9 100-900 microseconds; reserved values mean the
// longest, 127 ms.
constexpr std::uint32_t StMinMicros(std::uint8_t stMin) {
    if (stMin <= 0x7F) return std::uint32_t{stMin} * 1000;
    if (stMin >= 0xF1 && stMin <= 0xF9) return std::uint32_t{stMin - 0xF0u} * 100;
    return 127000;
}

}  // namespace kxsim::isotp
