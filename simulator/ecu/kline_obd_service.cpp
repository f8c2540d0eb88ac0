#include "ecu/kline_obd_service.h"

namespace kxsim {

namespace {

constexpr std::uint8_t kModeCurrentData = 0x01;
constexpr std::uint8_t kModeStoredCodes = 0x03;
constexpr std::uint8_t kModeClearCodes = 0x04;
constexpr std::uint8_t kModePendingCodes = 0x07;
constexpr std::uint8_t kModeVehicleInformation = 0x09;
constexpr std::size_t kCodesPerMessage = 3;
constexpr std::size_t kInfoBytesPerMessage = 4;

}  // namespace

std::vector<sAnswer> cKLineObdService::Answer(const std::vector<std::uint8_t>& request, bool functional,
                                              std::uint64_t micros) {
    if (request.empty()) return {};
    switch (request[0]) {
        case kModeCurrentData:
            if (request.size() != 2) return {};  // one PID a request off CAN
            return m_obd2.Answer(request, functional, micros);
        case kModeStoredCodes:
        case kModePendingCodes:
            if (request.size() != 1) return {};
            return Codes(request[0]);
        case kModeClearCodes:
            return m_obd2.Answer(request, functional, micros);
        case kModeVehicleInformation:
            if (request.size() != 2) return {};
            return VehicleInformation(request[1], micros);
        default:
            return {};
    }
}

std::vector<sAnswer> cKLineObdService::Codes(std::uint8_t mode) const {
    const auto& codes = mode == kModeStoredCodes ? Data().storedCodes : Data().pendingCodes;
    std::vector<sAnswer> out;
    std::size_t i = 0;
    do {
        std::vector<std::uint8_t> m{static_cast<std::uint8_t>(mode + 0x40)};
        for (std::size_t k = 0; k < kCodesPerMessage; ++k, ++i) {
            const std::uint16_t code = i < codes.size() ? codes[i] : 0;
            m.push_back(static_cast<std::uint8_t>(code >> 8));
            m.push_back(static_cast<std::uint8_t>(code));
        }
        out.push_back({m});
    } while (i < codes.size());
    return out;
}

std::vector<sAnswer> cKLineObdService::VehicleInformation(std::uint8_t infoType, std::uint64_t micros) {
    const std::uint8_t positive = kModeVehicleInformation + 0x40;
    const std::size_t calibrations = Data().calibrationIds.size();
    auto one = [&](std::vector<std::uint8_t> tail) {
        std::vector<std::uint8_t> m{positive, infoType};
        m.insert(m.end(), tail.begin(), tail.end());
        return std::vector<sAnswer>{{m}};
    };
    switch (infoType) {
        case 0x00: {
            const std::uint32_t w = SupportWord({0x01, 0x02, 0x03, 0x04, 0x05, 0x06}, 0);
            return one({0x01, static_cast<std::uint8_t>(w >> 24), static_cast<std::uint8_t>(w >> 16),
                        static_cast<std::uint8_t>(w >> 8), static_cast<std::uint8_t>(w)});
        }
        case 0x01: return one({0x05});
        case 0x03: return one({static_cast<std::uint8_t>(4 * calibrations)});
        case 0x05: return one({static_cast<std::uint8_t>(calibrations)});
        case 0x02:
        case 0x04:
        case 0x06: {
            // The CAN form (49 <type> <items> <bytes>) split into numbered four-byte messages.
            const auto can = m_obd2.Answer({kModeVehicleInformation, infoType}, true, micros);
            if (can.empty() || can[0].bytes.size() < 3) return {};
            std::vector<std::uint8_t> bytes(can[0].bytes.begin() + 3, can[0].bytes.end());
            if (infoType == 0x02) bytes.insert(bytes.begin(), 3, 0x00);  // 17 characters in 20 bytes
            std::vector<sAnswer> out;
            for (std::size_t at = 0, n = 1; at < bytes.size(); at += kInfoBytesPerMessage, ++n) {
                std::vector<std::uint8_t> m{positive, infoType, static_cast<std::uint8_t>(n)};
                for (std::size_t k = 0; k < kInfoBytesPerMessage; ++k)
                    m.push_back(at + k < bytes.size() ? bytes[at + k] : 0);
                out.push_back({m});
            }
            return out;
        }
        default: return {};
    }
}

}  // namespace kxsim
