// Scenario files: the shipped default, every key, and the errors that name
// their place.
#include <cstdio>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "device/image_header.h"
#include "scenario/scenario.h"
#include "scratch_folder.h"
#include "session/vexa_codes.h"

namespace {

using namespace kxsim;

TEST(SimScenario, TheDefaultIsOneHealthyRaxoWithAnEngineEcu) {
    const sScenario s = DefaultScenario();
    ASSERT_EQ(s.devices.size(), 1u);
    const sDeviceConfig& d = s.devices[0];
    EXPECT_EQ(d.serial, "SIMRAXO010001230");
    EXPECT_EQ(d.InstanceId(), "USB\\VID_3A7C&PID_0432\\SIMRAXO010001230");
    EXPECT_EQ(d.DisplayName(), "RAXO #000123");
    EXPECT_TRUE(d.vehiclePower);
    const sSimBoardSlot& b = d.boards[0];
    EXPECT_EQ(b.type, kx::vexa::BOARDTYPE_RAXO);
    EXPECT_EQ(b.status, kx::vexa::BOARDSTATUS_FIRMWARE);
    EXPECT_TRUE(b.bootloader.valid);
    EXPECT_TRUE(b.firmware.valid);
    EXPECT_EQ(b.bootloader.crc, kx::firmware::kCarriedBootloaderCrc);
    EXPECT_EQ(b.firmware.crc, kx::firmware::kCarriedFirmwareCrc);
    EXPECT_EQ(b.bootloader.version, 0x01010800u);
    EXPECT_EQ(b.firmware.version, 0x01020200u);
    for (std::size_t i = 1; i < 8; ++i) EXPECT_EQ(d.boards[i].type, 0) << i;
    // The CAN ECUs, then one node on each single-line bus of the board.
    ASSERT_EQ(d.vehicle.ecus.size(), 6u);
    EXPECT_EQ(d.vehicle.ecus[0].name, "engine");
    EXPECT_EQ(d.vehicle.ecus[1].name, "transmission");
    EXPECT_EQ(d.vehicle.ecus[0].bus, "hs-can");
    ASSERT_EQ(d.vehicle.buses.size(), 5u);
    EXPECT_EQ(d.vehicle.buses[0].pinA, 6u);
    EXPECT_EQ(d.vehicle.buses[0].pinB, 14u);
    const struct {
        const char* bus;
        eBusKind kind;
        std::uint32_t pinA, pinB;
        const char* ecuKind;
    } serial[] = {{"vpw", eBusKind::J1850Vpw, 2, 0, "vpw-obd"},
                  {"j1708", eBusKind::J1708, 0x1B, 0x1C, "j1708-engine"},
                  {"gm-uart", eBusKind::Uart, 3, 0, "aldl"},
                  {"cec1", eBusKind::Cec1, 0x1D, 3, "cec-source"}};
    for (std::size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(serial[i].bus);
        const sBusConfig& bus = d.vehicle.buses[1 + i];
        EXPECT_EQ(bus.name, serial[i].bus);
        EXPECT_EQ(bus.kind, serial[i].kind);
        EXPECT_EQ(bus.pinA, serial[i].pinA);
        EXPECT_EQ(bus.pinB, serial[i].pinB);
        EXPECT_EQ(d.vehicle.ecus[2 + i].bus, serial[i].bus);
        EXPECT_EQ(d.vehicle.ecus[2 + i].kind, serial[i].ecuKind);
    }
    // The vehicle built in is the vehicle of the file.
    const sVehicleConfig builtIn = DefaultVehicle();
    ASSERT_EQ(builtIn.buses.size(), d.vehicle.buses.size());
    for (std::size_t i = 0; i < builtIn.buses.size(); ++i) {
        EXPECT_EQ(builtIn.buses[i].name, d.vehicle.buses[i].name);
        EXPECT_EQ(builtIn.buses[i].kind, d.vehicle.buses[i].kind);
        EXPECT_EQ(builtIn.buses[i].baud, d.vehicle.buses[i].baud);
    }
    ASSERT_EQ(builtIn.ecus.size(), d.vehicle.ecus.size());
    for (std::size_t i = 0; i < builtIn.ecus.size(); ++i) EXPECT_EQ(builtIn.ecus[i].kind, d.vehicle.ecus[i].kind);
    // The compiled-in text is the shipped file.
    std::ifstream in(std::string(KXSIM_SOURCE_DIR) + "/scenarios/default.json", std::ios::binary);
    const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(file, DefaultScenarioText());
}

// Numbers are written in several forms in this one text: as JSON numbers, as decimal strings and
// as hexadecimal strings. The checks below compare against plain integers, so they also cover the
// conversion of each form they touch.
TEST(SimScenario, EveryKeyReachesTheDevice) {
    const sScenario s = ParseScenario(R"({
      "devices": [ {
        "serial": "SIMRAXO010004560",
        "vehicle_power": false,
        "boards": [ { "slot": 1, "type": 7, "status": "bootloader",
                      "bootloader": { "valid": true, "crc": 1, "version": "1.1.7.0" },
                      "firmware": { "valid": false } },
                    { "slot": 3, "type": "0x0D", "status": 1, "serial": "ELM0000000000003" } ],
        "values": { "0x03": "11800", "57": 5 },
        "strings": { "4": "BT 2.1" },
        "non_volatile": { "0xC001": "0x11223344", "0xC00A": 7 },
        "timing": { "rearrival_ms": 50, "leave_timeout_ms": 2000, "reflash_block": 512,
                    "tx_queue": 4, "rx_queue": 8, "tx_frame_us": 100 },
        "per_frame_outbound_responses": true,
        "periodic_indications": false,
        "write_faults": { "queue_full_at": 2, "fail_at": 3, "fail_code": "0x104" },
        "faults": [ { "command": "cEchoPacket", "action": "withhold" },
                    { "command": "0x000C", "argument": "0x2F", "action": "answer", "retval": 7,
                      "text": "no", "count": -1, "dest": "01 00", "skip": 2 } ],
        "vehicle": { "buses": [ { "name": "k", "kind": "kline", "pins": [7] },
                                { "name": "ms-can", "kind": "can", "pins": [11, 3], "baud": 125000, "timing": "wire" } ],
                     "ecus": [ { "name": "engine", "bus": "ms-can", "kind": "obd2", "request_id": "0x7E1",
                                 "response_id": "0x7E9", "pids": { "0x0D": "32" }, "response_delay_ms": 5 } ],
                     "traffic": [ { "bus": "ms-can", "id": "0x123", "data": "01 02", "period_ms": 100, "count": 5,
                                    "start_ms": 10, "sequence": true },
                                  { "bus": "k", "bytes": "48 6B 10", "count": 20 } ] }
      } ] })");
    const sDeviceConfig& d = s.devices[0];
    EXPECT_FALSE(d.vehiclePower);
    EXPECT_EQ(d.boards[0].status, kx::vexa::BOARDSTATUS_BOOTLOADER);
    EXPECT_EQ(d.boards[0].bootloader.version, 0x01010700u);
    EXPECT_FALSE(d.boards[0].firmware.valid);
    // Slots count from 1 in the text and from 0 in the array, so slot 3 lands in boards[2]. Its
    // type was given as the string "0x0D", which is 13.
    EXPECT_EQ(d.boards[2].type, 13);
    EXPECT_EQ(d.boards[2].serial, "ELM0000000000003");
    // Keys of the values object are strings in JSON, and they may be hexadecimal or decimal:
    // "0x03" becomes id 3 here and "57" becomes id 57 on the next line. The value may be a string
    // as well.
    EXPECT_EQ(d.values.at(3), 11800u);
    EXPECT_EQ(d.values.at(57), 5u);
    EXPECT_EQ(d.strings.at(4), "BT 2.1");
    // Non-volatile data is a flat byte array with four bytes for a slot, lowest byte first. Slot
    // 0xC001 starts at byte 1 * 4 = 4, so 0x11223344 puts 0x44 at index 4 and 0x11 at index 7.
    EXPECT_EQ(d.nonVolatile[4], 0x44);
    EXPECT_EQ(d.nonVolatile[7], 0x11);
    // Slot 0xC00A starts at byte 10 * 4 = 40, and the low byte of 7 is stored there.
    EXPECT_EQ(d.nonVolatile[40], 7);
    EXPECT_EQ(d.timing.rearrivalMs, 50u);
    EXPECT_EQ(d.timing.reflashBlock, 512u);
    EXPECT_EQ(d.timing.txQueueDepth, 4u);
    EXPECT_TRUE(d.perFrameOutboundResponses);
    EXPECT_FALSE(d.periodicIndications);
    // Comparing with a filled optional checks presence and value in one step, so an absent key
    // fails here instead of being dereferenced.
    EXPECT_EQ(d.writeFaults.queueFullAt, std::optional<std::uint16_t>(2));
    // The position and the code arrive as one optional pair: fail_at gives first and fail_code
    // gives second. It has to be present before the arrow operator is used on it.
    ASSERT_TRUE(d.writeFaults.failAt);
    EXPECT_EQ(d.writeFaults.failAt->first, 3);
    EXPECT_EQ(d.writeFaults.failAt->second, 0x104u);
    ASSERT_EQ(d.faults.size(), 2u);
    EXPECT_EQ(d.faults[0].command, kx::vexa::cEchoPacket);
    EXPECT_EQ(d.faults[0].action, eFaultAction::Withhold);
    // The second fault names its command by number, and 0x000C resolves to the same constant that
    // the name would give.
    EXPECT_EQ(d.faults[1].command, kx::vexa::cGetValue);
    EXPECT_EQ(d.faults[1].argument, std::optional<std::uint32_t>(0x2F));
    // The count is signed and -1 has to come through unchanged, not be refused or wrapped to a
    // large number.
    EXPECT_EQ(d.faults[1].count, -1);
    EXPECT_EQ(d.faults[1].skip, 2u);
    EXPECT_EQ(d.faults[1].text, std::optional<std::string>("no"));
    ASSERT_EQ(d.vehicle.buses.size(), 2u);
    EXPECT_EQ(d.vehicle.buses[0].kind, eBusKind::KLine);
    EXPECT_EQ(d.vehicle.buses[1].kind, eBusKind::Can);
    EXPECT_EQ(d.vehicle.buses[1].timing, eBusTiming::Wire);
    EXPECT_EQ(d.vehicle.buses[1].baud, 125000u);
    EXPECT_EQ(d.vehicle.ecus[0].kind, "obd2");
    // The ECU's own keys are kept as JSON text and not as separate fields. The search includes the
    // quotes, so it finds the response id as the string that was written in the scenario, not as a
    // converted number.
    EXPECT_NE(d.vehicle.ecus[0].settingsJson.find("\"0x7E9\""), std::string::npos);
    ASSERT_EQ(d.vehicle.traffic.size(), 2u);
    // A CAN message starts with its id as four bytes, highest first, followed by the data. Id
    // 0x123 with data "01 02" therefore becomes 00 00 01 23 01 02.
    EXPECT_EQ(d.vehicle.traffic[0].message, (std::vector<std::uint8_t>{0, 0, 1, 0x23, 1, 2}));
    EXPECT_EQ(d.vehicle.traffic[0].periodMs, 100u);
    EXPECT_EQ(d.vehicle.traffic[0].count, 5u);
    EXPECT_EQ(d.vehicle.traffic[0].startMs, 10u);
    EXPECT_TRUE(d.vehicle.traffic[0].sequence);
    // Traffic on the K-line bus has no id, so its bytes stand in the message exactly as they were
    // listed.
    EXPECT_EQ(d.vehicle.traffic[1].message, (std::vector<std::uint8_t>{0x48, 0x6B, 0x10}));
    // This entry left out period_ms, and the period is then 0, which the errors below call a
    // burst.
    EXPECT_EQ(d.vehicle.traffic[1].periodMs, 0u);
}

// The scenario gives neither crc, version nor valid for the firmware. All three have to follow
// from the image file alone.
TEST(SimScenario, ImageFilesGiveTheirHeadersCrcAndVersion) {
    const kxtest::cScratchFolder scratch("kxsn");
    const std::filesystem::path& dir = scratch.Path();
    sImageHeader h;
    h.kind = kImageKindFirmware;
    h.version = 0x01020300;
    h.crc = 0x5EEDF00D;
    const auto image = MakeImage(h, 64);
    // The stream is a temporary, so it is closed and flushed at the end of this statement. The
    // file is therefore complete before the scenario that refers to it is loaded.
    std::ofstream(dir / "fw.bin", std::ios::binary).write(reinterpret_cast<const char*>(image.data()),
                                                          static_cast<std::streamsize>(image.size()));
    // The image is named without a folder. The test writes fw.bin next to s.json and nowhere else,
    // so the name has to be resolved against the scenario file's folder.
    std::ofstream(dir / "s.json") << R"({ "devices": [ { "serial": "SIMRAXO010007890",
        "boards": [ { "type": 7, "firmware": { "image": "fw.bin" } } ] } ] })";
    const sScenario s = LoadScenarioFile((dir / "s.json").string());
    EXPECT_TRUE(s.devices[0].boards[0].firmware.valid);
    EXPECT_EQ(s.devices[0].boards[0].firmware.crc, 0x5EEDF00Du);
    EXPECT_EQ(s.devices[0].boards[0].firmware.version, 0x01020300u);
}

TEST(SimScenario, MistakesAreNamedWithTheirPlace) {
    struct sCase {
        const char* text;
        const char* message;  // a part of the error
    } cases[] = {
        {"[", "not valid JSON"},
        {"{}", "at least one device"},
        {R"({"devices": [ {} ]})", "devices[0]: a device needs its serial"},
        {R"({"devices": [ {"serial": "../../etc/passwd"} ]})", "devices[0].serial: a serial is exactly 16"},
        {R"({"devices": [ {"serial": "SIMRAXO01000123"} ]})", "exactly 16 letters"},
        {R"({"devices": [ {"serial": "SIMRAXO010001230"}, {"serial": "SIMRAXO010001230"} ]})", "devices[1].serial: serial given twice"},
        {R"({"devices": [ {"serial": "SIMRAXO010001230", "colour": 1} ]})", "unknown key \"colour\""},
        {R"({"devices": [ {"serial": "SIMRAXO010001230", "boards": [ {"slot": 9, "type": 7} ]} ]})", "boards[0].slot: slots are 1 to 8"},
        {R"({"devices": [ {"serial": "SIMRAXO010001230", "boards": [ {"type": 300} ]} ]})", "boards[0].type: number too large"},
        {R"({"devices": [ {"serial": "SIMRAXO010001230", "boards": [ {"type": 7, "firmware": {"version": "1.2"}} ]} ]})", "four parts"},
        {R"({"devices": [ {"serial": "SIMRAXO010001230", "boards": [ {"type": 7, "firmware": {"image": "nope.bin"}} ]} ]})", "firmware.image: cannot read"},
        {R"({"devices": [ {"serial": "SIMRAXO010001230", "non_volatile": {"0xC00B": 1}} ]})", "slots are 0xC001 to 0xC00A"},
        {R"({"devices": [ {"serial": "SIMRAXO010001230", "faults": [ {"command": "cFly", "action": "withhold"} ]} ]})", "faults[0].command: unknown command"},
        {R"({"devices": [ {"serial": "SIMRAXO010001230", "faults": [ {"command": "cEchoPacket", "action": "explode"} ]} ]})", "faults[0].action: unknown action"},
        {R"({"devices": [ {"serial": "SIMRAXO010001230", "timing": {"reflash_block": 7000}} ]})", "timing.reflash_block"},
        {R"({"devices": [ {"serial": "SIMRAXO010001230", "vehicle": {"ecus": [ {"name": "e", "bus": "x"} ]}} ]})", "no bus named \"x\""},
        {R"({"devices": [ {"serial": "SIMRAXO010001230", "values": {"-1": 2}} ]})", "value ids are numbers"},
        // The vehicle: bus kinds, CAN wires, ECU kinds and their keys, traffic.
        {R"({"devices": [ {"serial": "SIMRAXO010001230", "vehicle": {"buses": [ {"name": "b", "kind": "flexray"} ]}} ]})",
         "buses[0].kind: unknown bus kind \"flexray\""},
        {R"({"devices": [ {"serial": "SIMRAXO010001230", "vehicle": {"buses": [ {"name": "b", "kind": "can", "pins": [6, 7]} ]}} ]})",
         "buses[0].pins: a CAN bus is on pins [6, 14]"},
        {R"({"devices": [ {"serial": "SIMRAXO010001230", "vehicle": {"buses": [ {"name": "b", "kind": "can", "pins": [6, 14], "timing": "slow"} ]}} ]})",
         "buses[0].timing"},
        {R"({"devices": [ {"serial": "SIMRAXO010001230", "vehicle": {"buses": [ {"name": "b", "kind": "can", "pins": [6, 14]} ],
            "ecus": [ {"name": "e", "bus": "b", "kind": "toaster"} ]}} ]})", "ecus[0].kind: unknown ECU kind \"toaster\""},
        {R"({"devices": [ {"serial": "SIMRAXO010001230", "vehicle": {"buses": [ {"name": "v", "kind": "vpw", "pins": [2]} ],
            "ecus": [ {"name": "e", "bus": "v", "kind": "obd2"} ]}} ]})", "ecus[0].bus: an obd2 ECU answers on a CAN or kline bus"},
        {R"({"devices": [ {"serial": "SIMRAXO010001230", "vehicle": {"buses": [ {"name": "b", "kind": "can", "pins": [6, 14]} ],
            "ecus": [ {"name": "e", "bus": "b", "kind": "kwp2000"} ]}} ]})", "ecus[0].bus: a kwp2000 ECU answers on a kline bus"},
        {R"({"devices": [ {"serial": "SIMRAXO010001230", "vehicle": {"buses": [ {"name": "k", "kind": "kline", "pins": [7, 15]} ],
            "ecus": [ {"name": "e", "bus": "k", "kind": "kwp2000", "key_bytes": "EF"} ]}} ]})", "ecus[0].key_bytes: two key bytes"},
        {R"({"devices": [ {"serial": "SIMRAXO010001230", "vehicle": {"buses": [ {"name": "k", "kind": "kline", "pins": [7, 15]} ],
            "ecus": [ {"name": "e", "bus": "k", "kind": "obd2", "fast_init": true} ]}} ]})", "ecus[0]: unknown key \"fast_init\""},
        {R"({"devices": [ {"serial": "SIMRAXO010001230", "vehicle": {"buses": [ {"name": "k", "kind": "kline", "pins": [7, 15]} ],
            "ecus": [ {"name": "e", "bus": "k", "kind": "kwp2000", "faults": {"init": "late"}} ]}} ]})", "ecus[0].faults.init: silent, sync_only"},
        {R"({"devices": [ {"serial": "SIMRAXO010001230", "vehicle": {"buses": [ {"name": "b", "kind": "can", "pins": [6, 14]} ],
            "ecus": [ {"name": "e", "bus": "b", "kind": "obd2", "pids": {"0x20": "00"}} ]}} ]})", "ecus[0].pids.0x20: PIDs 0x00, 0x20"},
        {R"({"devices": [ {"serial": "SIMRAXO010001230", "vehicle": {"buses": [ {"name": "b", "kind": "can", "pins": [6, 14]} ],
            "ecus": [ {"name": "e", "bus": "b", "kind": "obd2", "request_id": "0x800"} ]}} ]})", "ecus[0].request_id: number too large"},
        {R"({"devices": [ {"serial": "SIMRAXO010001230", "vehicle": {"buses": [ {"name": "b", "kind": "can", "pins": [6, 14]} ],
            "ecus": [ {"name": "e", "bus": "b", "kind": "obd2", "colour": 1} ]}} ]})", "ecus[0]: unknown key \"colour\""},
        {R"({"devices": [ {"serial": "SIMRAXO010001230", "vehicle": {"buses": [ {"name": "b", "kind": "can", "pins": [6, 14]} ],
            "ecus": [ {"name": "e", "bus": "b", "kind": "obd2", "dtcs": ["X0301"]} ]}} ]})", "ecus[0].dtcs[0]: a trouble code"},
        {R"({"devices": [ {"serial": "SIMRAXO010001230", "vehicle": {"buses": [ {"name": "b", "kind": "can", "pins": [6, 14]} ],
            "ecus": [ {"name": "e", "bus": "b", "kind": "obd2", "faults": {"drop": 1}} ]}} ]})", "ecus[0].faults: unknown key \"drop\""},
        {R"({"devices": [ {"serial": "SIMRAXO010001230", "vehicle": {"buses": [ {"name": "b", "kind": "can", "pins": [6, 14]} ],
            "ecus": [ {"name": "e", "bus": "b", "kind": "obd2", "uds": {"writable": ["0x1234"]}} ]}} ]})", "ecus[0].uds.writable[0]: no such DID"},
        {R"({"devices": [ {"serial": "SIMRAXO010001230", "vehicle": {"buses": [ {"name": "b", "kind": "can", "pins": [6, 14]} ],
            "ecus": [ {"name": "e", "bus": "b", "kind": "obd2", "calibration_ids": ["ABCDEFGHIJKLMNOPQ"]} ]}} ]})", "ecus[0].calibration_ids[0]: at most 16"},
        {R"({"devices": [ {"serial": "SIMRAXO010001230", "vehicle": {"buses": [ {"name": "k", "kind": "kline", "pins": [7, 15]} ],
            "ecus": [ {"name": "e", "bus": "k", "kind": "isotp_echo"} ]}} ]})", "ecus[0].bus: an ISO-TP echo ECU answers on a CAN bus"},
        {R"({"devices": [ {"serial": "SIMRAXO010001230", "vehicle": {"buses": [ {"name": "b", "kind": "can", "pins": [6, 14]} ],
            "ecus": [ {"name": "e", "bus": "b", "kind": "isotp_echo", "pids": {"0x0C": "00"}} ]}} ]})", "ecus[0]: unknown key \"pids\""},
        {R"({"devices": [ {"serial": "SIMRAXO010001230", "vehicle": {"buses": [ {"name": "b", "kind": "can", "pins": [6, 14]} ],
            "ecus": [ {"name": "e", "bus": "b", "kind": "isotp_echo", "request_id": "0x7E8"} ]}} ]})", "ecus[0].response_id: the ECU would answer itself"},
        {R"({"devices": [ {"serial": "SIMRAXO010001230", "vehicle": {"buses": [ {"name": "b", "kind": "can", "pins": [6, 14]} ],
            "traffic": [ {"bus": "b", "id": "0x123", "data": "00 01 02 03 04 05 06 07 08"} ]}} ]})", "traffic[0]: a CAN frame is"},
        {R"({"devices": [ {"serial": "SIMRAXO010001230", "vehicle": {"buses": [ {"name": "b", "kind": "can", "pins": [6, 14]} ],
            "traffic": [ {"bus": "b", "id": "0x123", "count": 0} ]}} ]})", "traffic[0].count: a burst (period 0) has a count"},
        {nullptr, nullptr},
    };
    for (const sCase* c = cases; c->text; ++c) {
        SCOPED_TRACE(c->text);
        try {
            ParseScenario(c->text);
            ADD_FAILURE() << "accepted";
        } catch (const cScenarioError& e) {
            EXPECT_NE(std::string(e.what()).find(c->message), std::string::npos) << e.what();
        }
    }
}

TEST(SimScenario, CommandsByNameOrNumber) {
    EXPECT_EQ(CommandFromName("cEchoPacket"), std::optional<std::uint16_t>(0x0100));
    // Response names are known too. The top bit sets a response apart, as with the echo, which is
    // 0x0100 and is answered by 0x8100.
    EXPECT_EQ(CommandFromName("cGetBoardInfoResp"), std::optional<std::uint16_t>(0x8109));
    EXPECT_EQ(CommandFromName("0x000C"), std::optional<std::uint16_t>(0x000C));
    // Without the 0x prefix the digits are decimal, so "12" is the same code as "0x000C" above.
    EXPECT_EQ(CommandFromName("12"), std::optional<std::uint16_t>(12));
    // One past the largest 16-bit code. It has to be refused, since cutting it to 16 bits would
    // turn it into command 0.
    EXPECT_EQ(CommandFromName("0x10000"), std::nullopt);
    EXPECT_EQ(CommandFromName("?cmd?"), std::nullopt);
}

}  // namespace
