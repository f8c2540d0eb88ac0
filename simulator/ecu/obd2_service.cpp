#include "ecu/obd2_service.h"

namespace kxsim {

namespace {

constexpr std::uint8_t kPositiveResponse = 0x40;
constexpr std::uint8_t kModeCurrentData = 0x01;
constexpr std::uint8_t kModeStoredCodes = 0x03;
constexpr std::uint8_t kModeClearCodes = 0x04;
constexpr std::uint8_t kModePendingCodes = 0x07;

bool IsSupportWord(std::uint8_t pid) { return pid % 0x20 == 0; }

}  // namespace

cObd2Service::tPidTable cObd2Service::IdleEngine() {
    return {
        {0x01, {0x00, 0x07, 0xE5, 0x00}},  // monitor status: MIL off, no codes
        {0x04, {0x33}},                    // calculated load 20 %
        {0x05, {0x82}},                    // coolant 90 degrees C (A - 40)
        {0x0B, {0x21}},                    // manifold pressure 33 kPa
        {0x0C, {0x0D, 0x48}},              // engine speed 850 rpm ((256 A + B) / 4)
        {0x0D, {0x00}},                    // vehicle speed 0 km/h
        {0x0F, {0x41}},                    // intake air 25 degrees C
        {0x10, {0x01, 0x90}},              // air flow 4.00 g/s
        {0x11, {0x26}},                    // throttle 15 %
        {0x1C, {0x01}},                    // OBD-II as defined by CARB
        {0x1F, {0x00, 0x78}},              // 120 s since start
        {0x2F, {0x99}},                    // fuel level 60 %
        {0x42, {0x36, 0xB0}},              // module voltage 14.000 V
        {0x46, {0x3C}},                    // ambient air 20 degrees C
    };
}

std::optional<std::vector<std::uint8_t>> cObd2Service::Pid(std::uint8_t pid) const {
    if (!IsSupportWord(pid)) {
        auto it = m_pids.find(pid);
        if (it == m_pids.end()) return std::nullopt;
        return it->second;
    }
    // Bit 31 of the word stands for pid + 1, bit 0 for pid + 0x20 (the next word).
    std::uint32_t word = 0;
    for (const auto& [p, data] : m_pids)
        if (p > pid && p <= pid + 0x20) word |= 1u << (0x20 - (p - pid));
    const bool moreAbove = m_pids.upper_bound(static_cast<std::uint8_t>(pid + 0x20)) != m_pids.end() && pid < 0xE0;
    if (moreAbove) word |= 1u;
    // A word is supported when it is the first or the word before says so.
    if (pid != 0 && !(Pid(static_cast<std::uint8_t>(pid - 0x20)).value_or(std::vector<std::uint8_t>{0, 0, 0, 0})[3] & 1))
        return std::nullopt;
    return std::vector<std::uint8_t>{static_cast<std::uint8_t>(word >> 24), static_cast<std::uint8_t>(word >> 16),
                                     static_cast<std::uint8_t>(word >> 8), static_cast<std::uint8_t>(word)};
}

std::optional<std::vector<std::uint8_t>> cObd2Service::Answer(const std::vector<std::uint8_t>& request, bool) {
    if (request.empty()) return std::nullopt;
    const std::uint8_t mode = request[0];
    std::vector<std::uint8_t> out{static_cast<std::uint8_t>(mode + kPositiveResponse)};
    switch (mode) {
        case kModeCurrentData: {
            // Up to six PIDs in one request; the answer lists those supported.
            if (request.size() < 2 || request.size() > 7) return std::nullopt;
            for (std::size_t i = 1; i < request.size(); ++i) {
                const auto data = Pid(request[i]);
                if (!data) continue;
                out.push_back(request[i]);
                out.insert(out.end(), data->begin(), data->end());
            }
            if (out.size() == 1) return std::nullopt;
            return out;
        }
        case kModeStoredCodes:
        case kModePendingCodes:
            if (request.size() != 1) return std::nullopt;
            out.push_back(0);  // number of trouble codes that follow
            return out;
        case kModeClearCodes:
            if (request.size() != 1) return std::nullopt;
            return out;
        default:
            return std::nullopt;
    }
}

}  // namespace kxsim
