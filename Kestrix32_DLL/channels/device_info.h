// What a device can do, as GET_DEVICE_INFO and GET_PROTOCOL_INFO report it:
// which protocols it carries, on which pins, how many channels of one
// protocol can run at once, and each protocol's limits.
//
// The answers come from the session's resource list and the protocol
// resource table, from fixed limits and from each channel class's own
// baud-rate check; only the serial number asks the device (string 0).
//
// Pin bits: where a parameter asks about connector pins, its Value holds
// one-bit masks (bit n - 1 for pin n), the first pin in the high 16 bits and
// the second, or 0, in the low 16 bits.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "j2534.h"

namespace kx {

class cPassThruState;

// How many GET_DEVICE_INFO and GET_PROTOCOL_INFO parameters are defined:
// the most entries one list of each kind may carry.
inline constexpr std::uint32_t kDeviceInfoParameters = 80;
inline constexpr std::uint32_t kProtocolInfoParameters = 27;

// The protocol family of a ProtocolID (J2534-1 value, pin-selected value or
// channel range): 1 J1850PWM, 2 J1850VPW, 3 ISO9141, 4 ISO9141_PS,
// 5 ISO14230, 6 ISO14230_PS, 7 CAN, 8 ISO15765, 9 SCI, 10 SW_CAN,
// 11 SW_ISO15765, 12 GM UART, 13 UART echo byte, 14 Honda DiagH, 15 J1939,
// 16 J1708, 17 TP, 18 CEC1, 19 the 0xC000 range; 0 anything else.
std::uint32_t ProtocolFamily(std::uint32_t protocolId);

// The ProtocolID a protocol-related GET_DEVICE_INFO parameter asks about;
// none for the others.
std::optional<std::uint32_t> DeviceInfoProtocol(std::uint32_t parameter);

// Fills Value and Supported of one GET_DEVICE_INFO parameter. Unknown
// parameters answer Supported 0; only SERIAL_NUMBER talks to the device
// and can raise its failures.
void DeviceInfo(cPassThruState& session, SPARAM& param);
// The same for one GET_PROTOCOL_INFO parameter of `protocolId`.
void ProtocolInfo(std::uint32_t protocolId, SPARAM& param);

// The log's description of an answered parameter.
std::wstring DeviceInfoText(const SPARAM& param);
std::wstring ProtocolInfoText(const SPARAM& param);

}  // namespace kx
