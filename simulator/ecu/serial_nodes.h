// The vehicle's nodes on the single-line serial buses (bus/serial_bus.h):
//
//   "vpw-obd" (J1850 VPW): an engine controller answering SAE J1979 requests
//     in the VPW form: a functional request 68 6A F1 <mode> <pid> from the
//     tester, answered 48 6B <address> <mode + 0x40> ... (address 0x10 by
//     default). Mode 01 and the rest come from the OBD-II service of the CAN
//     ECUs; mode 09 answers go in numbered frames of four data bytes (the
//     VIN in five). It sends a status frame ("status", every
//     "status_period_ms"; 0 sends none).
//   "j1708-engine" (J1708): an engine, MID 128 by default ("mid"), that
//     broadcasts J1587 PIDs 84 (road speed), 190 (engine speed) and 110
//     (coolant) every "period_ms" and answers a parameter request (PID 0
//     with the wanted PID) with that PID.
//   "aldl" (GM UART): a controller, address 0xF4 by default ("address"),
//     that answers a mode 1 poll (<address> 57 01 00) with its data block
//     once the device is the line's master (BECOME_MASTER); until then the
//     line's own master sends its heartbeat F0 55 every "heartbeat_ms".
//   "cec-source" (CEC1): a source that sends "bytes" every "period_ms".
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bus/serial_bus.h"
#include "device/scheduler.h"
#include "ecu/ecu.h"

namespace kxsim {

class cSerialBus;

// The settings of one node, read from its scenario entry (ecu_factory.cpp).
struct sSerialNodeSettings {
    std::string vin = "1KXSIM00000000001";
    std::uint8_t address = 0;   // 0: the kind's own (VPW 0x10, ALDL 0xF4)
    std::uint8_t mid = 128;     // J1708
    std::uint32_t periodMs = 0;  // 0: the kind's own
    std::vector<std::uint8_t> bytes;  // CEC1 frame; VPW status frame
};

// The J1708 checksum of a message (the byte that makes the sum 0).
std::uint8_t J1708Checksum(const std::vector<std::uint8_t>& message);

// The node of `kind` ("vpw-obd", "j1708-engine", "aldl", "cec-source") on `bus`.
std::unique_ptr<iEcu> MakeSerialNode(const std::string& kind, const std::string& name,
                                     const sSerialNodeSettings& settings, cSerialBus& bus, cScheduler& scheduler);
// The kinds, with the bus kind each needs.
eBusKind SerialNodeBusKind(const std::string& kind);
std::vector<std::string> SerialNodeKinds();

}  // namespace kxsim
