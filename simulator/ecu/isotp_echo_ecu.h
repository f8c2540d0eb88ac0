// An ISO-TP node on CAN that answers every message it receives with a
// message of the same length whose bytes are the request's inverted (each
// XOR 0xFF): the far end of ISO 15765 soak runs, where every byte of every
// request and of its answer can be checked, from single frames to the
// 4095 bytes a first frame can announce. The transport (identifiers and
// addressing, padding, BS/STmin, timeouts, faults) is the diagnostic ECUs'
// (ecu/isotp_adapter.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ecu/diagnostic_service.h"
#include "ecu/ecu.h"
#include "ecu/isotp_adapter.h"

namespace kxsim {

class cIsoTpEchoEcu final : public iEcu, private iDiagnosticService {
public:
    cIsoTpEchoEcu(std::string name, sIsoTpSettings settings, cCanBus& bus, cScheduler& scheduler);
    const std::string& Name() const override { return m_name; }
    // "count": the messages answered so far.
    std::string Control(const std::vector<std::string>& words) override;

private:
    std::vector<sAnswer> Answer(const std::vector<std::uint8_t>& request, bool functional,
                                std::uint64_t micros) override;

    std::string m_name;
    std::uint64_t m_answered = 0;
    cIsoTpAdapter m_adapter;
};

}  // namespace kxsim
