// PassThruSetProgrammingVoltage: the device's programmable voltage source or
// its ground switch onto one connector pin, or off again.
#pragma once

#include <cstdint>

namespace kx::api {

// Voltage: millivolts 5000 to 20000, SHORT_TO_GROUND or VOLTAGE_OFF.
// PinNumber 0 is the auxiliary output (device pin 0x11), 1 to 16 the J1962
// pins. Every refusal comes before any device command; the session's
// voltage and ground state change only once the device has done all.
void SetProgrammingVoltage(std::uint32_t deviceId, std::uint32_t pinNumber, std::uint32_t voltage);

}  // namespace kx::api
