// ECUs by kind. A scenario's ECU entry names its kind; the kind decides the
// service and which keys it takes, the bus's kind decides the transport.
//
//   "obd2": an engine ECU with the OBD-II services of SAE J1979 on a CAN bus
//     "request_id": "0x7E0", "response_id": "0x7E8", "functional_id": "0x7DF",
//     "extended": false (29-bit identifiers), "pad": "0x00",
//     "response_delay_ms": 1, "pids": { "0x0C": "0D 48" } (mode 01 data bytes,
//     added to or replacing those of an idling engine), "vin": "..." (kept
//     for the multi-frame answers to come)
#pragma once

#include <memory>
#include <vector>

#include "bus/bus.h"
#include "device/device_config.h"
#include "ecu/ecu.h"

namespace kxsim {

class cBusSet;

// The known kinds, for messages and documentation.
std::vector<std::string> EcuKinds();

// Checks an entry against its kind and its bus; throws cScenarioError
// naming `where`.
void CheckEcu(const sEcuConfig& ecu, const sBusConfig& bus, const std::string& where);

// Builds a checked entry on its bus (which the set must hold).
std::unique_ptr<iEcu> BuildEcu(const sEcuConfig& ecu, cBusSet& buses, cScheduler& scheduler);

}  // namespace kxsim
