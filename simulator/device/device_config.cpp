#include "device/device_config.h"

#include <cctype>
#include <cstdio>

#include "buildsettings.h"

namespace kxsim {

namespace {

// Keeps just the low byte of each character, so it suits ASCII text only.
std::string Narrow(const wchar_t* text) {
    std::string out;
    for (; *text; ++text) out.push_back(static_cast<char>(*text));
    return out;
}

}  // namespace

std::string sDeviceConfig::InstanceId() const {
    char ids[32];
    std::snprintf(ids, sizeof ids, "VID_%04X&PID_%04X", kx::build::kUsbVendorId, kx::build::kUsbProductId);
    return std::string("USB\\") + ids + "\\" + serial;
}

std::string sDeviceConfig::DisplayName() const {
    // Serial SIMRAXO010001230 gives 000123. A serial under 15 characters is shown whole, as substr
    // would throw or come up short.
    const std::string number = serial.size() >= 15 ? serial.substr(9, 6) : serial;
    return Narrow(kx::build::kDeviceCode) + " #" + number;
}

sVehicleConfig DefaultVehicle() {
    sVehicleConfig v;
    sBusConfig bus;
    bus.name = "hs-can";
    bus.kind = eBusKind::Can;
    bus.pinA = 6;
    bus.pinB = 14;
    bus.baud = 500000;
    v.buses.push_back(bus);
    sEcuConfig engine;
    engine.name = "engine";
    engine.bus = "hs-can";
    engine.kind = "obd2";
    engine.settingsJson = R"({"name": "engine", "bus": "hs-can", "kind": "obd2", "uds": {}})";
    v.ecus.push_back(engine);
    sEcuConfig transmission = engine;
    transmission.name = "transmission";
    transmission.settingsJson = R"({"name": "transmission", "bus": "hs-can", "kind": "obd2", "request_id": "0x7E1",
        "response_id": "0x7E9", "idle_engine": false, "pids": {"0x01": "00 04 00 00", "0x1C": "01"},
        "calibration_ids": ["KXSIM-TCM-00001"], "ecu_name": "TCM-TransmissionCtrl"})";
    v.ecus.push_back(transmission);
    // The single-line buses of a board of type 7, each with its node.
    struct sSerialVehicleBus {
        const char* bus;
        eBusKind kind;
        std::uint32_t pinA, pinB, baud;
        const char* node;
        const char* nodeKind;
    };
    const sSerialVehicleBus serial[] = {
        {"vpw", eBusKind::J1850Vpw, 2, 0, 10400, "pcm", "vpw-obd"},
        {"j1708", eBusKind::J1708, 0x1B, 0x1C, 9600, "truck-engine", "j1708-engine"},
        {"gm-uart", eBusKind::Uart, 3, 0, 8192, "aldl-ecm", "aldl"},
        {"cec1", eBusKind::Cec1, 0x1D, 3, 0, "cec-source", "cec-source"},
    };
    for (const sSerialVehicleBus& b : serial) {
        sBusConfig c;
        c.name = b.bus;
        c.kind = b.kind;
        c.pinA = b.pinA;
        c.pinB = b.pinB;
        c.baud = b.baud;
        v.buses.push_back(c);
        sEcuConfig node;
        node.name = b.node;
        node.bus = b.bus;
        node.kind = b.nodeKind;
        node.settingsJson = std::string(R"({"name": ")") + b.node + R"(", "bus": ")" + b.bus + R"(", "kind": ")" +
                            b.nodeKind + R"("})";
        v.ecus.push_back(node);
    }
    return v;
}

sDeviceConfig HealthyDevice(const std::string& serial, std::uint32_t bootloaderCrc, std::uint32_t firmwareCrc) {
    sDeviceConfig c;
    c.serial = serial;
    sSimBoardSlot& main = c.boards[0];
    main.type = kx::vexa::BOARDTYPE_RAXO;
    main.status = kx::vexa::BOARDSTATUS_FIRMWARE;
    main.bootloader = sImageState{true, bootloaderCrc, kx::firmware::kCarriedBootloaderVersion};
    main.firmware = sImageState{true, firmwareCrc, kx::firmware::kCarriedFirmwareVersion};
    c.vehicle = DefaultVehicle();
    return c;
}

bool IsValidSerial(const std::string& serial) {
    if (serial.size() != 16) return false;
    // The cast is needed where char is signed: std::isalnum is undefined for negative values other
    // than EOF.
    for (char ch : serial)
        if (!std::isalnum(static_cast<unsigned char>(ch))) return false;
    return true;
}

}  // namespace kxsim
