/*
 * Turns the scenario's vehicle into running ECUs and traffic sources. The constructor checks the
 * whole configuration before it builds anything, so a bad entry throws before a frame is
 * scheduled.
 */
#include "ecu/vehicle.h"

#include "ecu/ecu_factory.h"
#include "scenario/json_values.h"

namespace kxsim {

namespace {

// Returns a reference into config, the first match if names repeat. Fail throws, so there is no
// return after it.
const sBusConfig& BusOf(const sVehicleConfig& config, const std::string& name, const std::string& where) {
    for (const sBusConfig& b : config.buses)
        if (b.name == name) return b;
    scenario_json::Fail(where, "no bus named \"" + name + "\"");
}

}  // namespace

void CheckVehicle(const sVehicleConfig& config, const std::string& where) {
    for (std::size_t i = 0; i < config.ecus.size(); ++i) {
        const std::string at = where + ".ecus[" + std::to_string(i) + "]";
        CheckEcu(config.ecus[i], BusOf(config, config.ecus[i].bus, at + ".bus"), at);
    }
    for (std::size_t i = 0; i < config.traffic.size(); ++i) {
        const std::string at = where + ".traffic[" + std::to_string(i) + "]";
        CheckTraffic(config.traffic[i], BusOf(config, config.traffic[i].bus, at + ".bus"), at);
    }
}

cVehicle::cVehicle(const sVehicleConfig& config, cBusSet& buses, iBusContext& context) {
    CheckVehicle(config, "vehicle");
    for (const sEcuConfig& e : config.ecus) m_ecus.push_back(BuildEcu(e, buses, context.Scheduler()));
    // Named cannot give null if buses was built from this same config, since CheckVehicle has
    // found the name there. Sources keep references to bus and context, which must outlive the
    // vehicle.
    for (const sTrafficConfig& t : config.traffic)
        m_traffic.push_back(std::make_unique<cTrafficSource>(t, *buses.Named(t.bus), context));
}

iEcu* cVehicle::Ecu(const std::string& name) const {
    for (const auto& e : m_ecus)
        if (e && e->Name() == name) return e.get();
    return nullptr;
}

}  // namespace kxsim
