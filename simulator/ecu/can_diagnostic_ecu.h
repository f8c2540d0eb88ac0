// A diagnostic ECU on CAN: the OBD-II services of SAE J1979 and, when the
// scenario gives it them, those of ISO 14229 (UDS), both over ISO-TP on the
// same identifiers. OBD-II modes 0x01 .. 0x0A go to the first, every other
// service identifier to the second.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ecu/ecu.h"
#include "ecu/isotp_adapter.h"
#include "ecu/obd2_service.h"
#include "ecu/uds_service.h"

namespace kxsim {

struct sCanEcuSettings {
    sIsoTpSettings transport;
    sObd2Data obd2;
    std::optional<sUdsData> uds;
};

class cCanDiagnosticEcu final : public iEcu, private iDiagnosticService {
public:
    cCanDiagnosticEcu(std::string name, sCanEcuSettings settings, cCanBus& bus, cScheduler& scheduler);
    const std::string& Name() const override { return m_name; }
    // "flash OFFSET LENGTH": the simulated flash's bytes, in hexadecimal
    // (offsets from its base); "state": the UDS session and the bytes
    // written; "faults no_flow_control=N drop_cf=K wrong_sn_cf=K count=N"
    // (count and no_flow_control take "all").
    std::string Control(const std::vector<std::string>& words) override;

private:
    std::vector<sAnswer> Answer(const std::vector<std::uint8_t>& request, bool functional,
                                std::uint64_t micros) override;

    std::string m_name;
    cObd2Service m_obd2;
    std::unique_ptr<cUdsService> m_uds;
    cIsoTpAdapter m_adapter;
};

}  // namespace kxsim
