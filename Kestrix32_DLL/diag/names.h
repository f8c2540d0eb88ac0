// Printers that turn J2534 values into text for the debug log and for error
// texts. A value printer gives "<decimal value>:<name>"; a value without a
// name gets a bracketed class name chosen by its range ("?vendor?", "?SAE?"...).
#pragma once

#include <cstdint>
#include <string>

namespace kx::names {

// "26:ERR_INVALID_DEVICE_ID"; unnamed: ?J2534-2? (>= 0x10000), ?J2534-1? (27..0xFFFF), ?retval?.
std::wstring PrintStatus(std::int32_t status);

std::wstring PrintProtocolID(std::uint32_t protocolId);
std::wstring PrintIoctlID(std::uint32_t ioctlId);
std::wstring PrintFilterType(std::uint32_t filterType);
std::wstring PrintRepeatCondition(std::uint32_t condition);
std::wstring PrintConfigParam(std::uint32_t parameter);
std::wstring PrintDeviceInfoParam(std::uint32_t parameter);
std::wstring PrintProtocolInfoParam(std::uint32_t parameter);

// Name of one set bit (no value, no colon): "CAN_29BIT_ID", "?cflag?" ...
std::wstring ConnectFlagBitName(std::uint32_t bit);
std::wstring RxStatusBitName(std::uint32_t bit);
std::wstring TxFlagBitName(std::uint32_t bit);

// "{8:CAN_29BIT_ID, 11:CAN_ID_BOTH}", "{no ConnectFlags}" for 0.
std::wstring PrintConnectFlags(std::uint32_t flags);
std::wstring PrintRxStatus(std::uint32_t rxStatus);
std::wstring PrintTxFlags(std::uint32_t txFlags);

// The value text of a configuration parameter ("500000 baud", "Loopback ON").
std::wstring ConfigValueText(std::uint32_t parameter, std::uint32_t value);
// STmin as ISO15765_STMIN prints it ("0.3 ms", "Reserved value").
std::wstring StminText(std::uint32_t value);

// Texts of PassThruSetProgrammingVoltage: "12.000 V", "SHORT_TO_GROUND",
// "VOLTAGE_OFF", "<n>:?voltage?"; "auxilary output", "j1962 pin <n>", "<n>:?pin?".
std::wstring VoltageText(std::uint32_t voltage);
std::wstring PinText(std::uint32_t pinNumber);

}  // namespace kx::names
