// ECUs by kind. A scenario's ECU entry names its kind; the kind decides the
// service and which keys it takes, the bus's kind decides the transport.
//
//   "obd2": a diagnostic ECU on a CAN bus: the OBD-II services of SAE J1979
//     and, with "uds": {...}, those of ISO 14229, over ISO-TP. Its keys
//     (identifiers and addressing, padding, BS/STmin, timeouts, faults, PIDs,
//     VIN, calibration IDs, trouble codes, the UDS identifiers, key mask and
//     flash) are listed in docs/kxsim.md. On a kline bus: SAE J1979 over ISO
//     9141-2 (ecu/kline_ecu.h).
//   "kwp2000": keyword protocol 2000 over ISO 14230 on a kline bus.
//   "isotp_echo": answers every ISO-TP message with its bytes inverted, on
//     the transport keys of "obd2" (ecu/isotp_echo_ecu.h).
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
