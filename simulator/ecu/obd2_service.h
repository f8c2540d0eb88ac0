// The OBD-II services of an engine ECU (SAE J1979): mode 01 current data
// from a table of PIDs, with the "PIDs supported" words (PIDs 0x00, 0x20,
// 0x40, ...) worked out from the table, and engine speed (0C), vehicle
// speed (0D), coolant (05) and fuel level (2F) that move with time unless
// the table fixes them; PID 01 counts the stored codes and lights the MIL;
// modes 03 and 07 (stored and pending trouble codes), 04 (clear), 09
// (vehicle information: the VIN, calibration IDs, CVNs, the ECU's name).
// Unsupported modes and PIDs get no answer, as J1979 asks of an ECU.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ecu/diagnostic_service.h"

namespace kxsim {

struct sObd2Data {
    std::map<std::uint8_t, std::vector<std::uint8_t>> pids;  // PID -> its data bytes
    std::set<std::uint8_t> fixed;        // PIDs whose value the scenario set: they do not move
    std::string vin = "1KXSIM00000000001";
    std::vector<std::string> calibrationIds{"KXSIM-ENG-00001"};  // up to 16 characters each
    std::string ecuName = "ECM-EngineControl";                   // up to 20 characters
    std::vector<std::uint16_t> storedCodes;   // two-byte J1979 codes: P0301 = 0x0301
    std::vector<std::uint16_t> pendingCodes;
    std::uint32_t driveCycleSeconds = 0;      // 0: idling; else a drive from standstill and back
};

class cObd2Service final : public iDiagnosticService {
public:
    using tPidTable = std::map<std::uint8_t, std::vector<std::uint8_t>>;

    explicit cObd2Service(sObd2Data data) : m_data(std::move(data)) {}

    // A warm engine at idle: 850 rpm, 90 degrees C coolant, standing still.
    static tPidTable IdleEngine();
    // "P0301" -> 0x0301; none for text that is no trouble code.
    static std::optional<std::uint16_t> ParseCode(const std::string& text);

    std::vector<sAnswer> Answer(const std::vector<std::uint8_t>& request, bool functional,
                                std::uint64_t micros) override;

    const sObd2Data& Data() const { return m_data; }

private:
    // The data of a mode 01 PID at a time: from the table, or a "PIDs supported" word.
    std::optional<std::vector<std::uint8_t>> Pid(std::uint8_t pid, std::uint64_t micros) const;
    std::optional<std::vector<std::uint8_t>> VehicleInformation(std::uint8_t pid) const;
    std::vector<std::uint8_t> Moving(std::uint8_t pid, std::uint64_t micros) const;

    sObd2Data m_data;
};

// The "supported" word at `base` (0x00, 0x20, ...) of a set of PIDs: bit 31
// for base + 1 ... bit 0 for base + 0x20, which is set when any PID lies above.
std::uint32_t SupportWord(const std::set<std::uint8_t>& pids, std::uint8_t base);

}  // namespace kxsim
