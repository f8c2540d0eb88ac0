#include "ecu/kwp2000_service.h"

#include <algorithm>

namespace kxsim {

namespace {

constexpr std::uint8_t kPositive = 0x40;
constexpr std::uint8_t kNegative = 0x7F;
constexpr std::uint8_t kServiceNotSupported = 0x11;
constexpr std::uint8_t kInvalidFormat = 0x12;  // subFunctionNotSupported-invalidFormat
constexpr std::uint8_t kOutOfRange = 0x31;
constexpr std::uint8_t kResponsePending = 0x78;
constexpr std::size_t kMaxData = 255;  // what one KWP2000 message carries

std::vector<std::uint8_t> Refuse(std::uint8_t service, std::uint8_t code) { return {kNegative, service, code}; }

std::vector<std::uint8_t> TextBytes(const std::string& text) { return std::vector<std::uint8_t>(text.begin(), text.end()); }

// A DTC group: FF00 all, else the system in the code's top two bits.
bool InGroup(std::uint16_t code, std::uint16_t group) { return group == 0xFF00 || (code & 0xC000) == group; }
bool ValidGroup(std::uint16_t group) {
    return group == 0xFF00 || group == 0x0000 || group == 0x4000 || group == 0x8000 || group == 0xC000;
}

}  // namespace

std::map<std::uint8_t, std::vector<std::uint8_t>> cKwp2000Service::DefaultIdentification(const std::string& vin) {
    return {
        {0x90, TextBytes(vin)},
        {0x91, TextBytes("KX-HW-0001")},
        {0x94, TextBytes("KX-SW-0001")},
        {0x97, TextBytes("KXSIM-KWP2000")},
    };
}

std::map<std::uint8_t, std::vector<std::uint8_t>> cKwp2000Service::DefaultLocalIds() {
    // Engine speed (two bytes, rpm), coolant (degrees C + 40), battery (0.1 V).
    return {{0x01, {0x03, 0x52, 0x82, 0x8C}}};
}

std::vector<sAnswer> cKwp2000Service::Answer(const std::vector<std::uint8_t>& request, bool functional,
                                             std::uint64_t) {
    if (request.empty()) return {};
    std::vector<std::uint8_t> final = Final(request);
    if (final.empty()) return {};
    // A refusal of a functional request stays unsaid, as ECUs keep quiet on the shared address.
    if (functional && final[0] == kNegative && (final[2] == kServiceNotSupported || final[2] == kInvalidFormat))
        return {};
    std::vector<sAnswer> out;
    for (std::uint32_t i = 0; i < m_data.responsePending; ++i)
        out.push_back({Refuse(request[0], kResponsePending), i == 0 ? 0 : m_data.pendingMicros});
    out.push_back({final, m_data.responsePending ? m_data.pendingMicros : 0});
    return out;
}

std::vector<std::uint8_t> cKwp2000Service::Final(const std::vector<std::uint8_t>& r) {
    const std::uint8_t sid = r[0];
    const auto positive = static_cast<std::uint8_t>(sid + kPositive);
    switch (sid) {
        case 0x81:
            if (r.size() != 1) return Refuse(sid, kInvalidFormat);
            return {positive, m_data.keyBytes[0], m_data.keyBytes[1]};
        case 0x82:
            if (r.size() != 1) return Refuse(sid, kInvalidFormat);
            m_session = 0x81;
            return {positive};
        case 0x10:
            if (r.size() != 2) return Refuse(sid, kInvalidFormat);
            if (r[1] != 0x81 && r[1] != 0x85 && r[1] != 0x86 && r[1] != 0x89) return Refuse(sid, kInvalidFormat);
            m_session = r[1];
            return {positive, r[1]};
        case 0x1A: {
            if (r.size() != 2) return Refuse(sid, kInvalidFormat);
            auto it = m_data.identification.find(r[1]);
            if (it == m_data.identification.end()) return Refuse(sid, kInvalidFormat);
            std::vector<std::uint8_t> out{positive, r[1]};
            out.insert(out.end(), it->second.begin(), it->second.end());
            if (out.size() > kMaxData) out.resize(kMaxData);
            return out;
        }
        case 0x21: {
            if (r.size() != 2) return Refuse(sid, kInvalidFormat);
            auto it = m_data.localIds.find(r[1]);
            if (it == m_data.localIds.end()) return Refuse(sid, kOutOfRange);
            std::vector<std::uint8_t> out{positive, r[1]};
            out.insert(out.end(), it->second.begin(), it->second.end());
            if (out.size() > kMaxData) out.resize(kMaxData);
            return out;
        }
        case 0x18: {
            if (r.size() != 4 || r[1] > 0x03) return Refuse(sid, kInvalidFormat);
            const auto group = static_cast<std::uint16_t>(r[2] << 8 | r[3]);
            if (!ValidGroup(group)) return Refuse(sid, kOutOfRange);
            std::vector<std::uint8_t> out{positive, 0};
            for (const sKwpDtc& d : m_data.dtcs) {
                if (!InGroup(d.code, group)) continue;
                if (out.size() + 3 > kMaxData) break;
                out.push_back(static_cast<std::uint8_t>(d.code >> 8));
                out.push_back(static_cast<std::uint8_t>(d.code));
                out.push_back(d.status);
                ++out[1];
            }
            return out;
        }
        case 0x14: {
            if (r.size() != 3) return Refuse(sid, kInvalidFormat);
            const auto group = static_cast<std::uint16_t>(r[1] << 8 | r[2]);
            if (!ValidGroup(group)) return Refuse(sid, kOutOfRange);
            auto& d = m_data.dtcs;
            d.erase(std::remove_if(d.begin(), d.end(), [&](const sKwpDtc& x) { return InGroup(x.code, group); }), d.end());
            return {positive, r[1], r[2]};
        }
        case 0x3E:
            if (r.size() > 2 || (r.size() == 2 && r[1] != 0x01 && r[1] != 0x02)) return Refuse(sid, kInvalidFormat);
            if (r.size() == 2 && r[1] == 0x02) return {};
            return {positive};
        default:
            return Refuse(sid, kServiceNotSupported);
    }
}

}  // namespace kxsim
