// The diagnostic services of an ECU that speaks keyword protocol 2000 (ISO
// 14230-3) on the K line:
//
//   0x81 StartCommunication          C1 KB1 KB2 (the ECU's key bytes)
//   0x82 StopCommunication           C2; the ECU sleeps until the next initialisation
//   0x10 StartDiagnosticSession      81 default, 85 programming, 86 extended, 89 ... answered 50 <mode>
//   0x1A ReadECUIdentification       5A <option> <data> for the options of
//        the table (90 VIN, 91 hardware number, 94 software number, 97 system name, and the scenario's)
//   0x21 ReadDataByLocalIdentifier   61 <id> <data>
//   0x18 ReadDTCByStatus             status 00 .. 03, group FF00 (all), 0000
//        powertrain, 4000 chassis, 8000 body, C000 network: 58 <count> then
//        each code (two bytes) with its status byte
//   0x14 ClearDiagnosticInformation  the same groups: 54 <group>
//   0x3E TesterPresent               7E; no answer with 02 (no response required)
//
// Refusals are 7F <service> <code>: 0x11 serviceNotSupported, 0x12
// subFunctionNotSupported-invalidFormat (an unknown option or a request of
// the wrong length), 0x31 requestOutOfRange (an unknown local identifier or
// DTC group). With `responsePending` the ECU first answers 7F <service> 78
// that many times, `pendingMicros` apart, as an ECU does that needs longer than P2.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "ecu/diagnostic_service.h"

namespace kxsim {

struct sKwpDtc {
    std::uint16_t code = 0;     // two-byte code: P0301 = 0x0301
    std::uint8_t status = 0xE0;
};

struct sKwpData {
    std::array<std::uint8_t, 2> keyBytes{0xEF, 0x8F};
    std::map<std::uint8_t, std::vector<std::uint8_t>> identification;  // 0x1A options
    std::map<std::uint8_t, std::vector<std::uint8_t>> localIds;        // 0x21 identifiers
    std::vector<sKwpDtc> dtcs;
    std::uint32_t responsePending = 0;
    std::uint32_t pendingMicros = 20000;
};

class cKwp2000Service final : public iDiagnosticService {
public:
    explicit cKwp2000Service(sKwpData data) : m_data(std::move(data)) {}

    // The identification table of an ECU with this VIN, and a block of engine data at local identifier 0x01.
    static std::map<std::uint8_t, std::vector<std::uint8_t>> DefaultIdentification(const std::string& vin);
    static std::map<std::uint8_t, std::vector<std::uint8_t>> DefaultLocalIds();

    std::vector<sAnswer> Answer(const std::vector<std::uint8_t>& request, bool functional,
                                std::uint64_t micros) override;

    std::uint8_t Session() const { return m_session; }
    const std::vector<sKwpDtc>& Dtcs() const { return m_data.dtcs; }
    sKwpData& Data() { return m_data; }

private:
    std::vector<std::uint8_t> Final(const std::vector<std::uint8_t>& request);

    sKwpData m_data;
    std::uint8_t m_session = 0x81;
};

}  // namespace kxsim
