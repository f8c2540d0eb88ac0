// The OBD-II services of SAE J1979 in the message form of the K line (ISO
// 9141-2, ISO 14230-4): at most seven data bytes a message, one PID a mode
// 01 request, trouble codes three to a message (43 / 47 and six bytes,
// padded with 0000; a single 43 00 00 00 00 00 00 when there are none), and
// vehicle information split into numbered messages of four bytes: 09 02
// answers five messages 49 02 01 .. 05 (the VIN after three zero bytes), 09
// 04 four per calibration ID, 09 06 one per CVN, with the message counts at
// 09 01, 03 and 05. The values themselves are those of cObd2Service.
#pragma once

#include "ecu/obd2_service.h"

namespace kxsim {

class cKLineObdService final : public iDiagnosticService {
public:
    explicit cKLineObdService(sObd2Data data) : m_obd2(std::move(data)) {}

    std::vector<sAnswer> Answer(const std::vector<std::uint8_t>& request, bool functional,
                                std::uint64_t micros) override;

    const sObd2Data& Data() const { return m_obd2.Data(); }

private:
    std::vector<sAnswer> Codes(std::uint8_t mode) const;
    std::vector<sAnswer> VehicleInformation(std::uint8_t infoType, std::uint64_t micros);

    cObd2Service m_obd2;
};

}  // namespace kxsim
