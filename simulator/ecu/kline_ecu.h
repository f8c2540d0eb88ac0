// A diagnostic ECU on a K-line bus: the K-line transport (kline_adapter.h)
// and a service. Kind "kwp2000": keyword protocol 2000 over ISO 14230
// (kwp2000_service.h); kind "obd2" on a kline bus: SAE J1979 over ISO 9141-2
// (kline_obd_service.h), woken by a five-baud initialisation with key bytes
// 08 08 (or 94 94). Scenario keys in docs/kxsim.md.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "bus/kline_bus.h"
#include "device/device_config.h"
#include "ecu/ecu.h"
#include "ecu/kline_adapter.h"

namespace kxsim {

class cKLineEcu final : public iEcu {
public:
    cKLineEcu(std::string name, sKLineSettings settings, std::unique_ptr<iDiagnosticService> service, cKLineBus& bus,
              cScheduler& scheduler);
    const std::string& Name() const override { return m_name; }
    // "state": asleep, initialising, woken or ready; "faults init=silent|sync_only|one_key_byte|
    // wrong_key_bytes|wrong_inverted_address|none hold_low=0|1 bad_checksum=N|all silent=N|all".
    std::string Control(const std::vector<std::string>& words) override;

private:
    std::string m_name;
    std::unique_ptr<iDiagnosticService> m_service;
    cKLineAdapter m_adapter;
};

// Checks a K-line ECU's entry (kind "kwp2000", or "obd2" on a kline bus);
// throws cScenarioError naming `where`.
void CheckKLineEcu(const sEcuConfig& ecu, const sBusConfig& bus, const std::string& where);
std::unique_ptr<iEcu> BuildKLineEcu(const sEcuConfig& ecu, cKLineBus& bus, cScheduler& scheduler);

}  // namespace kxsim
