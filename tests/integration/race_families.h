// The channel families the race draws from, and the devices they run on:
// two Kestrix of board type 7 whose vehicles carry a bus with nodes for
// every family. A board of type 7 has the sharing groups
//   1: CAN, ISO 15765 and J1939 on pins 6/14;  2: J1850 VPW on pin 2;
//   3: J1708;  4: the K line, GM UART and CEC1;  5: CAN and ISO 15765 on 3/11;
// so slot 0 draws from families of groups 1 to 3 and slot 1 from those of
// groups 4 and 5, and both channels of a device can stand at once; a
// crossover now and then makes a slot draw from the other's families, and
// its connect then meets the other slot's resources and pins.
#pragma once

#include <string>
#include <vector>

#include "race_run.h"

namespace kxtest::race {

// One device of the race, as a scenario entry: the high-speed CAN bus with
// an OBD-II/UDS engine, a transmission and two J1939 nodes (an engine that
// answers requests and a body controller that sends 100 bytes to 0xF1,
// the tester's claimed address, twice a second), a second CAN bus with an
// OBD-II engine, a K line with a KWP2000 ECU (fast initialisation at 0x10)
// and an ISO 9141-2 ECU (five-baud at 0x33), and the single-line buses of
// the board with their nodes.
inline std::string RaceDeviceJson(const std::string& serial) {
    return R"({"serial": ")" + serial + R"(", "vehicle_power": true,
  "boards": [ { "slot": 1, "type": 7, "status": "firmware",
                "bootloader": { "valid": true, "carried": true }, "firmware": { "valid": true, "carried": true } } ],
  "values": { "0x03": 12600 },
  "timing": { "tx_queue": 4096, "tx_frame_us": 1 },
  "vehicle": {
    "buses": [
      { "name": "hs-can", "kind": "can", "pins": [6, 14], "baud": 500000 },
      { "name": "second-can", "kind": "can", "pins": [3, 11], "baud": 500000 },
      { "name": "k-line", "kind": "kline", "pins": [7, 15], "baud": 10400 },
      { "name": "vpw", "kind": "vpw", "pins": [2], "baud": 10400 },
      { "name": "j1708", "kind": "j1708", "pins": [27, 28], "baud": 9600 },
      { "name": "gm-uart", "kind": "uart", "pins": [3], "baud": 8192 },
      { "name": "cec1", "kind": "cec1", "pins": [29, 3] } ],
    "ecus": [
      { "name": "engine", "bus": "hs-can", "kind": "obd2", "uds": {} },
      { "name": "transmission", "bus": "hs-can", "kind": "obd2", "request_id": "0x7E1", "response_id": "0x7E9",
        "idle_engine": false, "pids": { "0x01": "00 04 00 00" } },
      { "name": "truck", "bus": "hs-can", "kind": "j1939", "address": 0, "j1939_name": "00 00 20 00 00 00 00 80",
        "claim": true, "engine": true, "vin": "1KXJ1939SIM000001" },
      { "name": "body", "bus": "hs-can", "kind": "j1939", "address": 33, "claim": true,
        "broadcasts": [ { "pgn": "0xEF00", "size": 100, "destination": 241, "period_ms": 500, "start_ms": 300 } ] },
      { "name": "second-engine", "bus": "second-can", "kind": "obd2" },
      { "name": "kwp", "bus": "k-line", "kind": "kwp2000", "address": "0x10", "init_address": "0x10" },
      { "name": "obd", "bus": "k-line", "kind": "obd2", "address": "0x11", "init_address": "0x33", "key_bytes": "08 08" },
      { "name": "pcm", "bus": "vpw", "kind": "vpw-obd" },
      { "name": "truck-engine", "bus": "j1708", "kind": "j1708-engine", "period_ms": 200 },
      { "name": "aldl-ecm", "bus": "gm-uart", "kind": "aldl" },
      { "name": "cec-source", "bus": "cec1", "kind": "cec-source", "period_ms": 100 } ] } })";
}

inline std::string RaceScenarioJson(const std::vector<std::string>& serials) {
    std::string json = R"({"devices": [ )";
    for (std::size_t i = 0; i < serials.size(); ++i) json += (i ? ", " : "") + RaceDeviceJson(serials[i]);
    return json + " ]}";
}

namespace families {

constexpr std::uint32_t kJ1708Priority = 0x00080000;  // TxFlags bits 16 to 19

inline std::int32_t PassAll(const sExports& x, std::uint32_t channel, std::uint32_t protocolId, std::size_t bytes,
                            std::uint32_t txFlags = 0) {
    PASSTHRU_MSG mask = Msg(protocolId, tBytes(bytes, 0), txFlags), pattern = mask;
    std::uint32_t id = 0;
    return x.startFilter(channel, PASS_FILTER, &mask, &pattern, nullptr, &id);
}

inline tBytes Can(std::uint32_t id, tBytes data) {
    tBytes m = {static_cast<std::uint8_t>(id >> 24), static_cast<std::uint8_t>(id >> 16),
                static_cast<std::uint8_t>(id >> 8), static_cast<std::uint8_t>(id)};
    m.insert(m.end(), data.begin(), data.end());
    return m;
}

inline sRaceIoctl Clear(const char* name, std::uint32_t ioctlId, unsigned weight = 1) {
    return {name, [ioctlId](const sExports& x, std::uint32_t channel) { return x.ioctl(channel, ioctlId, nullptr, nullptr); },
            {}, false, weight};
}

// Raw CAN: OBD-II requests the engine answers, a frame nobody asked for.
inline sRaceFamily RawCan(const char* name, std::uint32_t protocolId, std::uint32_t pinValue) {
    sRaceFamily f{name, protocolId, 0, 500000};
    if (pinValue) f.pinParameter = J1962_PINS, f.pinValue = pinValue;
    f.setup = [protocolId](const sExports& x, std::uint32_t channel) { return PassAll(x, channel, protocolId, 4); };
    f.writes = {{Can(0x7DF, {0x02, 0x01, 0x0C})}, {Can(0x123, {1, 2, 3})}, {Can(0x7E0, {0x02, 0x01, 0x0D})}};
    f.periodic = Can(0x7DF, {0x02, 0x01, 0x05});
    f.filterMask = Can(0x700, {});
    f.filterPattern = Can(0x700, {});
    f.settings = {{LOOPBACK, {0, 1}}};
    f.ioctls = {Clear("PassThruIoctl(CLEAR_TX_BUFFER)", CLEAR_TX_BUFFER),
                Clear("PassThruIoctl(CLEAR_PERIODIC_MSGS)", CLEAR_PERIODIC_MSGS)};
    return f;
}

// ISO 15765 with the engine's flow-control filter: single frames, a
// segmented write, and a request for a 1024-byte record the channel
// reassembles (on the second bus nobody has it; the request still goes).
inline sRaceFamily Iso15765(const char* name, std::uint32_t protocolId, std::uint32_t pinValue) {
    sRaceFamily f{name, protocolId, 0, 500000};
    if (pinValue) f.pinParameter = J1962_PINS, f.pinValue = pinValue;
    f.setup = [protocolId](const sExports& x, std::uint32_t channel) {
        PASSTHRU_MSG mask = Msg(protocolId, {0xFF, 0xFF, 0xFF, 0xFF}), pattern = Msg(protocolId, Can(0x7E8, {})),
                     flow = Msg(protocolId, Can(0x7E0, {}));
        std::uint32_t id = 0;
        return x.startFilter(channel, FLOW_CONTROL_FILTER, &mask, &pattern, &flow, &id);
    };
    tBytes vin = Can(0x7E0, {0x2E, 0xF1, 0x90});
    vin.insert(vin.end(), 17, 'K');
    f.writes = {{Can(0x7E0, {0x01, 0x0C})}, {Can(0x7DF, {0x01, 0x0D})}, {Can(0x7E0, {0x22, 0xF1, 0xA0})}, {vin}};
    f.periodic = Can(0x7DF, {0x01, 0x05});
    f.flowControl = true;
    f.settings = {{LOOPBACK, {0, 1}}, {ISO15765_BS, {0, 8}}, {ISO15765_STMIN, {0, 1}}};
    f.ioctls = {Clear("PassThruIoctl(CLEAR_TX_BUFFER)", CLEAR_TX_BUFFER),
                Clear("PassThruIoctl(CLEAR_PERIODIC_MSGS)", CLEAR_PERIODIC_MSGS)};
    return f;
}

// J1939 on pins 6/14: the tester's address 0xF1 claimed at connect; a
// request for the engine's VIN (answered by a transfer to 0xF1), a single
// frame, and a 20-byte broadcast that needs the claim to have come through.
inline sRaceFamily J1939() {
    constexpr std::uint32_t x29 = CAN_29BIT_ID;
    sRaceFamily f{"J1939_PS", J1939_PS, CAN_29BIT_ID, 500000, J1939_PINS, 0x0304};
    auto protect = [](std::uint8_t address, std::uint8_t nameByte) {
        return [address, nameByte](const sExports& x, std::uint32_t channel) {
            std::uint8_t bytes[9] = {address, nameByte, 0, 0, 0, 0, 0, 0, 0x80};
            SBYTE_ARRAY in{9, bytes};
            return x.ioctl(channel, PROTECT_J1939_ADDR, &in, nullptr);
        };
    };
    f.setup = [protect](const sExports& x, std::uint32_t channel) {
        const std::int32_t status = PassAll(x, channel, J1939_PS, 4, x29);
        return status != STATUS_NOERROR ? status : protect(0xF1, 0x01)(x, channel);
    };
    tBytes broadcast = {0x18, 0xFF, 0x21, 0xF1, 0xFF};
    broadcast.insert(broadcast.end(), 20, 0x5A);
    f.writes = {{{0x18, 0xEA, 0x00, 0xF1, 0x00, 0xEC, 0xFE, 0x00}, x29},
                {{0x18, 0xFE, 0xCA, 0xF1, 0xFF, 1, 2, 3, 4, 5, 6, 7, 8}, x29},
                // Seldom: a broadcast takes the device 150 ms, more than
                // the threads would give it otherwise.
                {broadcast, x29, {ERR_ADDRESS_NOT_CLAIMED}, 1}};
    f.periodic = {0x18, 0xFE, 0xCA, 0xF1, 0xFF, 1, 2, 3};
    f.periodicTxFlags = x29;
    f.periodicMinMs = 20;
    f.filterMask = {0x00, 0xFF, 0x00, 0x00};
    f.filterPattern = {0x00, 0xFE, 0x00, 0x00};
    f.filterTxFlags = x29;
    f.settings = {{LOOPBACK, {0, 1}}};
    f.readBack = J1939_PINS;
    f.settleMs = 400;
    // A second address, protected by whichever thread comes first: the
    // others find it taken.
    f.ioctls = {{"PassThruIoctl(PROTECT_J1939_ADDR)", protect(0xF2, 0x02), {ERR_NOT_UNIQUE}},
                Clear("PassThruIoctl(CLEAR_TX_BUFFER)", CLEAR_TX_BUFFER)};
    return f;
}

// A single-line serial family with a pass filter that lets everything in.
inline sRaceFamily Serial(const char* name, std::uint32_t protocolId, std::uint32_t baud, std::uint32_t pinParameter,
                          std::uint32_t pinValue) {
    sRaceFamily f{name, protocolId, 0, baud, pinParameter, pinValue};
    f.setup = [protocolId](const sExports& x, std::uint32_t channel) { return PassAll(x, channel, protocolId, 1); };
    f.periodicMinMs = 50;
    f.periodicSpanMs = 150;
    f.settings = {{LOOPBACK, {0, 1}}};
    f.ioctls = {Clear("PassThruIoctl(CLEAR_TX_BUFFER)", CLEAR_TX_BUFFER)};
    return f;
}

inline sRaceFamily Vpw() {
    sRaceFamily f = Serial("J1850VPW", J1850VPW, 10400, 0, 0);
    f.writes = {{{0x68, 0x6A, 0xF1, 0x01, 0x0C}}, {{0x68, 0x6A, 0xF1, 0x01, 0x0D}}, {{0x68, 0x6A, 0xF1, 0x09, 0x02}}};
    f.periodic = {0x68, 0x6A, 0xF1, 0x01, 0x05};
    f.filterMask = {0xFF, 0xFF, 0xFF};
    f.filterPattern = {0x48, 0x6B, 0x10};
    f.ioctls.push_back(Clear("PassThruIoctl(CLEAR_PERIODIC_MSGS)", CLEAR_PERIODIC_MSGS));
    return f;
}

// J1587 requests (PID 0) for coolant and road speed from MID 128.
inline sRaceFamily J1708() {
    sRaceFamily f = Serial("J1708_PS", J1708_PS, 9600, J1708_PINS, 0x0102);
    f.writes = {{{0xAC, 0x00, 110}, kJ1708Priority}, {{0xAC, 0x00, 84}, kJ1708Priority}};
    f.periodic = {0xAC, 0x00, 190};
    f.periodicTxFlags = kJ1708Priority;
    f.filterMask = {0xFF};
    f.filterPattern = {0x80};
    f.readBack = J1708_PINS;
    return f;
}

// The K line: ISO 9141-2 OBD requests after a five-baud initialisation at
// 0x33 (2 s of line time: seldom), KWP2000 requests after a fast one.
inline sRaceFamily Iso9141() {
    sRaceFamily f = Serial("ISO9141", ISO9141, 10400, 0, 0);
    f.settleMs = 600;
    f.writes = {{{0x68, 0x6A, 0xF1, 0x01, 0x0C}}, {{0x68, 0x6A, 0xF1, 0x01, 0x00}}};
    f.periodic = {0x68, 0x6A, 0xF1, 0x01, 0x00};
    f.filterMask = {0xFF};
    f.filterPattern = {0x48};
    f.settings.push_back({P4_MIN, {0, 10}});
    f.ioctls.front().weight = 10;
    f.ioctls.push_back({"PassThruIoctl(FIVE_BAUD_INIT)",
                        [](const sExports& x, std::uint32_t channel) {
                            std::uint8_t address = 0x33, keys[2] = {};
                            SBYTE_ARRAY in{1, &address}, out{2, keys};
                            return x.ioctl(channel, FIVE_BAUD_INIT, &in, &out);
                        },
                        {}, true, 1});
    return f;
}

inline sRaceFamily Iso14230() {
    sRaceFamily f = Serial("ISO14230_PS", ISO14230_PS, 10400, J1962_PINS, 0x070F);
    f.settleMs = 600;
    f.writes = {{{0x82, 0x10, 0xF1, 0x3E, 0x01}}, {{0x82, 0x10, 0xF1, 0x21, 0x01}}, {{0xC1, 0x33, 0xF1, 0x3E}}};
    f.periodic = {0x82, 0x10, 0xF1, 0x3E, 0x01};
    f.filterMask = {0xFF};
    f.filterPattern = {0x83};
    f.settings.push_back({P4_MIN, {0, 10}});
    f.ioctls.push_back({"PassThruIoctl(FAST_INIT)",
                        [](const sExports& x, std::uint32_t channel) {
                            PASSTHRU_MSG request = Msg(ISO14230_PS, {0x81, 0x10, 0xF1, 0x81});
                            PASSTHRU_MSG response = Msg(ISO14230_PS, {});
                            return x.ioctl(channel, FAST_INIT, &request, &response);
                        },
                        {}, true, 1});
    return f;
}

// ALDL: the device takes the line, then polls the controller.
inline sRaceFamily GmUart() {
    sRaceFamily f = Serial("GM_UART_PS", GM_UART_PS, 8192, J1962_PINS, 0x0300);
    f.writes = {{{0xF4, 0x57, 0x01, 0x00}}};
    f.filterMask = {0xFF};
    f.filterPattern = {0xF4};
    f.readBack = J1962_PINS;
    f.ioctls.push_back({"PassThruIoctl(BECOME_MASTER)", [](const sExports& x, std::uint32_t channel) {
                            std::uint8_t poll = 0xF4;
                            return x.ioctl(channel, BECOME_MASTER, &poll, nullptr);
                        }});
    return f;
}

// CEC1 only listens: the source's frames come in; no writes, no periodic
// messages, no loopback parameter.
inline sRaceFamily Cec1() {
    sRaceFamily f = Serial("KX_CEC1_PS", KX_CEC1_PS, 125, J1962_PINS, 0x1D03);
    f.filterMask = {0xFF, 0xFF};
    f.filterPattern = {0x4F, 0x82};
    f.settings.clear();
    f.readBack = J1962_PINS;
    return f;
}

}  // namespace families

// Slot 0: groups 1 to 3; slot 1: groups 4 and 5.
inline std::vector<std::vector<sRaceFamily>> EveryFamily() {
    using namespace families;
    return {
        {RawCan("CAN", CAN, 0), Iso15765("ISO15765", ISO15765, 0), J1939(), Vpw(), J1708()},
        {RawCan("CAN_PS", CAN_PS, 0x030B), Iso15765("ISO15765_PS", ISO15765_PS, 0x030B), Iso9141(), Iso14230(),
         GmUart(), Cec1()},
    };
}

// Every family, one connect in eight from the other slot's table;
// channels and devices last long enough for an address claim or an
// initialisation on the line to come through (and are still cut short in
// the middle of some).
inline sRacePlan EveryFamilyPlan() {
    sRacePlan plan;
    plan.slots = EveryFamily();
    plan.crossoverPerMille = 125;
    plan.disconnectPerMille = 10;
    plan.closePerMille = 2;
    plan.untilEveryFamily = true;
    return plan;
}

// Raw CAN only: CAN on pins 6/14 in slot 0, CAN_PS on 3/11 in slot 1.
inline std::vector<std::vector<sRaceFamily>> CanOnly() {
    using namespace families;
    return {{RawCan("CAN", CAN, 0)}, {RawCan("CAN_PS", CAN_PS, 0x030B)}};
}

}  // namespace kxtest::race
