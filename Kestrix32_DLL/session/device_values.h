// Device parameter ids: the u32 that cGetValue and cSetValue carry at payload
// offset 0. Device-level values are read from (or written to) the main board
// address 01 00; channel-level values belong to one channel endpoint and hold
// that endpoint's configuration, each with a default kept by the device.
#pragma once

#include <cstdint>

namespace kx::vexa {

enum eDeviceValue : std::uint32_t {
    // Device level (board 1).
    eValueProgrammingVoltage = 0x01,     // set: millivolts to drive (0 off, 5000..20000)
    eValueProgrammingVoltageRead = 0x02, // millivolts on the programming-voltage pin
    eValueBatteryVoltage = 0x03,         // millivolts at the vehicle connector
    eValueCableId = 0x29,
    eValueBootloaderVersion = 0x2A,      // one version byte each, most significant first
    eValueFirmwareVersion = 0x2B,
    eValueVppRaw = 0x2E,
    eValueBrownout = 0x2F,               // 0: the vehicle connector has no power
    eValueVehicleVoltage = 0x32,
    eValueTimestamp = 0x37,              // the device's free-running microsecond clock
    eValueUnnamed38 = 0x38,              // passed through by IoctlID 0x10106
    eValueBtFirmwareRevision = 0x39,
    eValuePin1Voltage = 0x46,            // millivolts on J1962 pin 1

    // Channel level (a channel endpoint).
    eValueDataRate = 0x04,               // bit/s; starts at the BaudRate of cOpenChannel
    eValueP1Max = 0x07,
    eValueP3Min = 0x08,
    eValueP4Min = 0x09,
    eValueW0Min = 0x0A,
    eValueW1Max = 0x0B,
    eValueW2Max = 0x0C,
    eValueW3Max = 0x0D,
    eValueW5Min = 0x0F,
    eValueTidle = 0x10,
    eValueTinil = 0x11,
    eValueTwup = 0x12,
    eValueParity = 0x13,
    eValueBitSamplePoint = 0x14,
    eValueSyncJumpWidth = 0x15,
    eValueIso15765Bs = 0x1B,
    eValueIso15765Stmin = 0x1C,
    eValueBsTx = 0x1D,
    eValueStminTx = 0x1E,
    eValueDataBits = 0x1F,
    eValueFiveBaudMod = 0x20,
    eValueIso15765WftMax = 0x21,
    eValueIso15765PadValue = 0x22,
    eValueNAsMax = 0x23,
    eValueNArMax = 0x24,
    eValueNBsMax = 0x25,
    eValueNBrMin = 0x26,
    eValueNCsMin = 0x27,
    eValueNCrMax = 0x28,
    eValueHalfDuplex = 0x2C,
    eValueMixedFormat = 0x2D,            // 1: every frame is forwarded; 0: off or on (the host keeps which)
    eValuePullup = 0x31,
    eValueJ1708Param8050 = 0x44,
    eValueRetryMax = 0x45,
    eValueP2Max = 0x47,
    eValueW4Min = 0x50,
    eValueJ1939T1 = 0x61,
    eValueJ1939T2 = 0x62,
    eValueJ1939T3 = 0x63,
    eValueJ1939T4 = 0x64,
    eValueJ1939BroadcastMinDelay = 0x65,
    eValueJ1939CtsBs = 0x66,
};

}  // namespace kx::vexa
