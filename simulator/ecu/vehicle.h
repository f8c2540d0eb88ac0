// Everything on the device's buses that is not the device: the scenario's
// ECUs and its traffic sources, built and checked when the device is.
#pragma once

#include <memory>
#include <vector>

#include "bus/bus_set.h"
#include "device/device_config.h"
#include "ecu/ecu.h"
#include "ecu/traffic_source.h"

namespace kxsim {

class cVehicle {
public:
    // Throws cScenarioError for an ECU or traffic entry that does not fit its bus.
    cVehicle(const sVehicleConfig& config, cBusSet& buses, iBusContext& context);

    const std::vector<std::unique_ptr<iEcu>>& Ecus() const { return m_ecus; }
    // By name; null when there is none.
    iEcu* Ecu(const std::string& name) const;

private:
    std::vector<std::unique_ptr<iEcu>> m_ecus;
    std::vector<std::unique_ptr<cTrafficSource>> m_traffic;
};

// Checks the ECUs and traffic of a vehicle against its buses; throws
// cScenarioError naming the place under `where`.
void CheckVehicle(const sVehicleConfig& config, const std::string& where);

}  // namespace kxsim
