// Scenario files: the devices a simulator runs and the vehicle they sit in.
//
//   { "devices": [ {
//       "serial": "SIMRAXO010001230",            16 letters and digits
//       "vehicle_power": true,
//       "boards": [ { "slot": 1, "type": 7, "status": "firmware",
//                     "bootloader": { "valid": true, "crc": "0x7B21D04E", "version": "1.1.8.0" },
//                     "firmware":   { "image": "firmware.bin" } } ],   CRC and version from an image's header
//                                   { "carried": true }: those of the image the library carries
//       "values":  { "0x03": 12600 },            device values by id
//       "strings": { "4": "BT 2.1" },            device strings by id
//       "non_volatile": { "0xC001": 7 },         the ten slots 0xC001 .. 0xC00A
//       "timing": { "rearrival_ms": 300, "leave_timeout_ms": 10000, "reflash_block": 4096,
//                   "tx_queue": 32, "rx_queue": 256, "tx_frame_us": 250 },
//       "per_frame_outbound_responses": false,
//       "periodic_indications": true,
//       "faults": [ { "command": "cEchoPacket", "action": "withhold", "count": 1 } ],
//       "write_faults": { "queue_full_at": 2, "fail_at": 3, "fail_code": "0x104" },
//       "vehicle": { "buses": [ { "name": "hs-can", "kind": "can", "pins": [6, 14], "baud": 500000,
//                                 "timing": "instant" } ],
//                    "ecus":  [ { "name": "engine", "bus": "hs-can", "kind": "obd2" } ],
//                    "traffic": [ { "bus": "hs-can", "id": "0x123", "data": "01 02", "period_ms": 100,
//                                   "count": 10 } ] } } ] }
//
// Numbers may be written as JSON numbers or as strings ("0x3C9E51A7",
// "12600"); versions also as dotted text. A fault names its command by name
// or number and takes the fields of sFaultRule: "argument", "dest"
// ("01 05"), "skip", "count", "action" (withhold, delay, answer, short,
// wrong-source, wrong-maj, duplicate, drop-link, garbage), "delay_ms", "retval",
// "text", "length", "source". Image paths are relative to the scenario file.
// Bus kinds, ECU kinds and their keys, and traffic are in docs/kxsim.md; the
// vehicle is checked when the scenario loads (ecu/vehicle.h).
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "device/device_config.h"

namespace kxsim {

// A scenario that cannot be used: the message names the place ("devices[0].boards[0].type: ...").
class cScenarioError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct sScenario {
    std::vector<sDeviceConfig> devices;
};

// Throws cScenarioError.
sScenario ParseScenario(const std::string& jsonText, const std::string& baseFolder = ".");
sScenario LoadScenarioFile(const std::string& path);
// The scenario shipped as simulator/scenarios/default.json: one healthy
// device (board 1 of type 7 running firmware with the images' CRCs and
// versions, vehicle power on) with an engine and a transmission ECU on its CAN bus.
sScenario DefaultScenario();
const char* DefaultScenarioText();

// A command code by its name ("cEchoPacket") or number ("0x0100", "256").
std::optional<std::uint16_t> CommandFromName(const std::string& name);

}  // namespace kxsim
