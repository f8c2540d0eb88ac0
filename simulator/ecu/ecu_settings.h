// Scenario keys that ECUs of several kinds share, read once: the OBD-II
// data (PIDs, VIN, calibration IDs, ECU name, trouble codes, drive cycle).
#pragma once

#include <string>

#include "ecu/obd2_service.h"
#include "scenario/json_values.h"

namespace kxsim {

// "pids", "idle_engine", "vin", "calibration_ids", "ecu_name", "dtcs",
// "pending_dtcs", "drive_cycle_s" of an ECU object; the caller checks its keys.
sObd2Data ReadObd2Data(const scenario_json::json& j, const std::string& where);

}  // namespace kxsim
