// What a simulated device is when it powers up: its serial number, its eight
// board slots, vehicle power, device values and strings, non-volatile data,
// timing, faults to commit, and the vehicle it is plugged into. Built from a
// scenario file (scenario/scenario.h) or directly by tests.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "device/fault_rules.h"
#include "session/vexa_codes.h"

namespace kxsim {

// One image slot of a board (its bootloader or its firmware).
struct sImageState {
    bool valid = false;
    std::uint32_t crc = 0;
    std::uint32_t version = 0;  // most significant byte first when printed: 0x01020200 is 1.2.2.0
};

// What the simulated device has in one board slot; it reports it as an
// sBoardWireRecord.
struct sSimBoardSlot {
    std::uint8_t type = kx::vexa::BOARDTYPE_NONE;  // 0: empty slot
    std::uint8_t status = kx::vexa::BOARDSTATUS_UNKNOWN;
    sImageState bootloader;
    sImageState firmware;
    std::string serial;  // string 0 of this board; the device's serial for board 1 when empty
};

// Times and sizes of the device, all with working defaults.
struct sDeviceTiming {
    std::uint32_t rearrivalMs = 300;       // absent after a reset before coming back
    std::uint32_t leaveTimeoutMs = 10000;  // after a reset, how long to wait for the host to close before leaving anyway
    std::uint32_t reflashBlock = 4096;     // image bytes asked per reflash continue (at most 6116)
    std::uint32_t txQueueDepth = 32;       // messages a channel's transmit queue holds
    std::uint32_t rxQueueDepth = 256;      // received messages held per endpoint before overflow
    std::uint32_t txFrameMicros = 250;     // transmit time of one message on the loopback bus
};

// A bus of the vehicle: the wires, its kind and rate. Kinds without a bus
// model yet behave as loopback buses.
struct sBusConfig {
    std::string name;
    std::string kind = "loopback";
    std::uint32_t pinA = 0;
    std::uint32_t pinB = 0;
    std::uint32_t baud = 0;
};

// An ECU on a bus. The keys beyond name, bus and kind are kept for the bus
// model of that kind (identifiers, services, answers).
struct sEcuConfig {
    std::string name;
    std::string bus;
    std::string kind;
    std::string settingsJson = "{}";  // the ECU's whole scenario object, as text
};

struct sVehicleConfig {
    std::vector<sBusConfig> buses;
    std::vector<sEcuConfig> ecus;
};

// The size of non-volatile data area 1 (ten 32-bit slots at offsets 4 to 40, and spare).
inline constexpr std::size_t kNonVolatileSize = 64;

struct sDeviceConfig {
    // Sixteen letters and digits; characters 9 to 14 are the decimal device number.
    std::string serial = "SIMRAXO010001230";
    bool vehiclePower = true;
    std::array<sSimBoardSlot, 8> boards{};  // index i: board bit 1 << i
    std::map<std::uint32_t, std::uint32_t> values;  // device-level values overriding the defaults
    std::map<std::uint32_t, std::string> strings;   // device strings by id (0 defaults to the serial)
    std::array<std::uint8_t, kNonVolatileSize> nonVolatile{};
    sDeviceTiming timing;
    bool perFrameOutboundResponses = false;  // answer every cOutboundData frame, not one per write round
    bool periodicIndications = true;         // send iMsgTxDonePeriodic for every periodic transmission
    std::vector<sFaultRule> faults;
    sVehicleConfig vehicle;

    // "USB\VID_3A7C&PID_0432\<serial>".
    std::string InstanceId() const;
    // "RAXO #000123": the device code and characters 9 to 14 of the serial.
    std::string DisplayName() const;
};

// A healthy device: board 1 of type 7 running its firmware, both images valid
// with the given CRCs and the versions 1.1.8.0 (bootloader) and 1.2.2.0
// (firmware), vehicle power on.
sDeviceConfig HealthyDevice(const std::string& serial, std::uint32_t bootloaderCrc, std::uint32_t firmwareCrc);

// Image identity the default device reports: what the images carried by the
// library hold in their headers (CRC at offset 76, version at offset 8).
inline constexpr std::uint32_t kDefaultBootloaderCrc = 0x7B21D04E;
inline constexpr std::uint32_t kDefaultFirmwareCrc = 0x3C9E51A7;
inline constexpr std::uint32_t kDefaultBootloaderVersion = 0x01010800;
inline constexpr std::uint32_t kDefaultFirmwareVersion = 0x01020200;

// Whether a serial can name a simulated device: exactly 16 ASCII letters and
// digits (it becomes part of file and pipe names).
bool IsValidSerial(const std::string& serial);

}  // namespace kxsim
