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
#include <utility>
#include <vector>

#include "bus/bus.h"
#include "device/fault_rules.h"
#include "firmware/carried_images.h"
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
    std::uint32_t txFrameMicros = 250;     // time a channel takes per message on a bus with instant timing
};

// An ECU on a bus. Beyond name, bus and kind its keys belong to its kind
// (identifiers, services, answers): ecu/ecu_factory.h reads them.
struct sEcuConfig {
    std::string name;
    std::string bus;
    std::string kind;
    std::string settingsJson = "{}";  // the ECU's whole scenario object, as text
};

// Frames another node sends by itself: `count` frames (0: for ever) every
// `periodMs` (0: back to back, a burst), the first after `startMs`. With
// `sequence` the first data bytes carry the frame's number (big-endian, as
// many bytes as the data has, at most four) so that a reader can check order.
struct sTrafficConfig {
    std::string bus;
    std::vector<std::uint8_t> message;  // channel message form: 4 identifier bytes, then data
    std::uint32_t flags = 0;            // 0x100: 29-bit identifier
    std::uint32_t periodMs = 0;
    std::uint32_t count = 1;
    std::uint32_t startMs = 0;
    bool sequence = false;
};

struct sVehicleConfig {
    std::vector<sBusConfig> buses;
    std::vector<sEcuConfig> ecus;
    std::vector<sTrafficConfig> traffic;
};

// One-shot faults for the next transmissions, set through the device's
// fault-control calls or the scenario. Positions are count-down values (min_tID) within a write.
struct sWriteFaults {
    std::optional<std::uint16_t> queueFullAt;                       // refuse message v with eMsgDiscardedQueueFull
    // Refuse it even where the host's next confirmation would then belong to
    // an earlier write (or to none): a device that breaks the queue-full rule.
    bool forceQueueFull = false;
    std::optional<std::pair<std::uint16_t, std::uint32_t>> failAt;  // message v fails with this indication code
    std::optional<std::uint16_t> skipConfirmationAt;                // message v goes out unconfirmed
    std::optional<std::uint16_t> swapConfirmationsAt;               // v is confirmed after v - 1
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
    sWriteFaults writeFaults;
    sVehicleConfig vehicle;

    // "USB\VID_3A7C&PID_0432\<serial>".
    std::string InstanceId() const;
    // "RAXO #000123": the device code and characters 9 to 14 of the serial.
    std::string DisplayName() const;
};

// The vehicle of a healthy device: the high-speed CAN bus (pins 6 and 14,
// 500 kbit/s, instant timing) with an engine ECU answering OBD-II requests.
sVehicleConfig DefaultVehicle();

// A healthy device: board 1 of type 7 running its firmware, both images valid
// with the given CRCs and the versions of the images the library carries,
// vehicle power on, in DefaultVehicle().
sDeviceConfig HealthyDevice(const std::string& serial, std::uint32_t bootloaderCrc, std::uint32_t firmwareCrc);

// Whether a serial can name a simulated device: exactly 16 ASCII letters and
// digits (it becomes part of file and pipe names).
bool IsValidSerial(const std::string& serial);

}  // namespace kxsim
