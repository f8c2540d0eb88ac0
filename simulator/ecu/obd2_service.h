// The OBD-II services of an engine ECU (SAE J1979): mode 01 current data
// from a table of PIDs, with the "PIDs supported" words (PIDs 0x00, 0x20,
// 0x40, ...) worked out from the table; modes 03 and 07 (no trouble codes
// stored or pending) and 04 (clear). Unsupported modes and PIDs get no
// answer, as J1979 asks of an ECU.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "ecu/diagnostic_service.h"

namespace kxsim {

class cObd2Service final : public iDiagnosticService {
public:
    using tPidTable = std::map<std::uint8_t, std::vector<std::uint8_t>>;  // PID -> its data bytes

    explicit cObd2Service(tPidTable pids) : m_pids(std::move(pids)) {}

    // A warm engine at idle: 850 rpm, 90 degrees C coolant, standing still.
    static tPidTable IdleEngine();

    std::optional<std::vector<std::uint8_t>> Answer(const std::vector<std::uint8_t>& request, bool functional) override;

    const tPidTable& Pids() const { return m_pids; }

private:
    // The data of a mode 01 PID: from the table, or a "PIDs supported" word.
    std::optional<std::vector<std::uint8_t>> Pid(std::uint8_t pid) const;

    tPidTable m_pids;
};

}  // namespace kxsim
