/*
 * Answers OBD-II requests from a table of vehicle data. Answer takes the mode from the first byte
 * and collects the reply, asking Pid for current data and VehicleInformation for identification;
 * Pid in turn lets Moving vary the values that are not fixed. Values depend only on m_data and the
 * time passed in, so the same moment gives the same reply. An empty result means the ECU stays
 * silent, and clearing trouble codes is the one request that changes m_data.
 */
#include "ecu/obd2_service.h"

#include <algorithm>
#include <cctype>

namespace kxsim {

namespace {

// Added to the mode to form the reply's first byte: 0x01 is answered with 0x41.
constexpr std::uint8_t kPositiveResponse = 0x40;
constexpr std::uint8_t kModeCurrentData = 0x01;
constexpr std::uint8_t kModeStoredCodes = 0x03;
constexpr std::uint8_t kModeClearCodes = 0x04;
constexpr std::uint8_t kModePendingCodes = 0x07;
constexpr std::uint8_t kModeVehicleInformation = 0x09;

// True for 0x00, 0x20, 0x40 and so on to 0xE0, whose data is a bit mask of the 32 numbers after
// them.
bool IsSupportWord(std::uint8_t pid) { return pid % 0x20 == 0; }

// Most significant byte first, as the words go out on the bus.
std::vector<std::uint8_t> Word(std::uint32_t w) {
    return {static_cast<std::uint8_t>(w >> 24), static_cast<std::uint8_t>(w >> 16), static_cast<std::uint8_t>(w >> 8),
            static_cast<std::uint8_t>(w)};
}

// 0 .. 1 .. 0 over a period: a triangle, for values that rise and fall.
double Triangle(std::uint64_t micros, std::uint64_t periodMicros) {
    // The period must not be 0. With a period of 2 s, 0.5 s gives phase 0.25 and value 0.5, and
    // 1.5 s gives 0.5 again on the way down.
    const double phase = static_cast<double>(micros % periodMicros) / static_cast<double>(periodMicros);
    return phase < 0.5 ? 2 * phase : 2 * (1 - phase);
}

// Appends exactly width bytes: longer text is cut, shorter text is filled with zeros, so the
// fields after it keep their place.
void Text(std::vector<std::uint8_t>& out, const std::string& text, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i) out.push_back(i < text.size() ? static_cast<std::uint8_t>(text[i]) : 0);
}

}  // namespace

// Bit 31 stands for base + 1 and bit 0 for base + 0x20. PIDs 0x0C and 0x0D with base 0 set bits 20
// and 19, giving 0x00180000; adding 0x2F also sets bit 0, giving 0x00180001.
std::uint32_t SupportWord(const std::set<std::uint8_t>& pids, std::uint8_t base) {
    std::uint32_t word = 0;
    for (std::uint8_t p : pids)
        if (p > base && p - base <= 0x20) word |= 1u << (0x20 - (p - base));
    // Bit 0 is set when anything lies beyond this word, even several words on, so a tester can
    // step through words that are otherwise empty. At base 0xE0 the sum would wrap to 0 and find
    // PIDs already covered, hence the limit.
    if (base < 0xE0 && pids.upper_bound(static_cast<std::uint8_t>(base + 0x20)) != pids.end()) word |= 1u;
    return word;
}

// Entries hold the raw bytes that follow the PID in a reply, high byte first. Load, for instance,
// is 0x33 = 51, and 51 * 100 / 255 = 20 %.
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

// Packs a five-character code into 16 bits: two for the letter, two for the first digit, four for
// each hex digit after it. P0301 becomes 0x0301 and U0100 becomes 0xC100. Lower case is accepted;
// anything else malformed gives no value.
std::optional<std::uint16_t> cObd2Service::ParseCode(const std::string& text) {
    static const char kSystems[] = "PCBU";
    if (text.size() != 5) return std::nullopt;
    // The letter's place in kSystems is its two-bit value, so the order matters. The search stops
    // before the terminating zero.
    const char* system = std::find(kSystems, kSystems + 4, static_cast<char>(std::toupper(text[0])));
    if (system == kSystems + 4 || text[1] < '0' || text[1] > '3') return std::nullopt;
    std::uint16_t code = static_cast<std::uint16_t>((system - kSystems) << 14 | (text[1] - '0') << 12);
    for (std::size_t i = 2; i < 5; ++i) {
        if (!std::isxdigit(static_cast<unsigned char>(text[i]))) return std::nullopt;
        const char c = static_cast<char>(std::toupper(text[i]));
        // The shifts are 8, 4 and 0 for the third, fourth and fifth characters.
        code = static_cast<std::uint16_t>(code | (c <= '9' ? c - '0' : c - 'A' + 10) << (4 * (4 - i)));
    }
    return code;
}

// The PID must be in the table, since at() throws otherwise; Pid checks this first.
std::vector<std::uint8_t> cObd2Service::Moving(std::uint8_t pid, std::uint64_t micros) const {
    const double seconds = static_cast<double>(micros) / 1e6;
    // Driving: speed up to 100 km/h and back over the cycle; idling: the
    // engine speed wavers by 25 rpm every two seconds.
    const double drive = m_data.driveCycleSeconds ? Triangle(micros, std::uint64_t{m_data.driveCycleSeconds} * 1000000) : 0;
    // A drive cycle of 0 seconds leaves drive at 0, which also keeps a zero period away from
    // Triangle.
    switch (pid) {
        case 0x0C: {
            // Idling runs from 825 to 875 rpm and driving adds up to 2500. The most, 3375 rpm, is
            // 13500 quarters and fits the two bytes.
            const double rpm = 825 + 50 * Triangle(micros, 2000000) + 2500 * drive;
            const auto quarters = static_cast<std::uint32_t>(rpm * 4);
            return {static_cast<std::uint8_t>(quarters >> 8), static_cast<std::uint8_t>(quarters)};
        }
        case 0x0D: return {static_cast<std::uint8_t>(100 * drive)};
        case 0x05: {
            // Warms from 80 to 90 degrees C over the first ten minutes.
            const double celsius = 80 + 10 * std::min(1.0, seconds / 600);
            // The byte is offset by 40: 80 degrees is sent as 120, and 85 degrees after five
            // minutes as 125.
            return {static_cast<std::uint8_t>(celsius + 40)};
        }
        case 0x2F: {
            // 60 % and falling one point every ten minutes, down to 5 %.
            const double percent = std::max(5.0, 60 - seconds / 600);
            // Starts at 60 * 255 / 100 = 153 (0x99), the same as the idle table, and reaches the
            // floor after 33000 s.
            return {static_cast<std::uint8_t>(percent * 255 / 100)};
        }
        case 0x01: {
            const std::vector<std::uint8_t>& base = m_data.pids.at(0x01);
            std::vector<std::uint8_t> out = base;
            // The count has seven bits below the lamp bit, hence the cap at 127. Two stored codes
            // give 0x82, none gives 0x00; the other three bytes stay as in the table.
            const std::size_t n = std::min<std::size_t>(m_data.storedCodes.size(), 0x7F);
            out[0] = static_cast<std::uint8_t>((n ? 0x80 : 0x00) | n);
            return out;
        }
        default: return m_data.pids.at(pid);
    }
}

std::optional<std::vector<std::uint8_t>> cObd2Service::Pid(std::uint8_t pid, std::uint64_t micros) const {
    if (!IsSupportWord(pid)) {
        auto it = m_data.pids.find(pid);
        if (it == m_data.pids.end()) return std::nullopt;
        // Fixed PIDs are sent exactly as the table has them. So are entries too short to vary:
        // Moving writes into the first byte of PID 0x01, which must exist.
        if (m_data.fixed.count(pid) || it->second.size() < (pid == 0x01 ? 4u : 1u)) return it->second;
        return Moving(pid, micros);
    }
    // Support words are worked out from the table's keys on each request, so they follow the table
    // without upkeep.
    std::set<std::uint8_t> pids;
    for (const auto& [p, data] : m_data.pids) pids.insert(p);
    // A word is supported when it is the first or the word before says so.
    if (pid != 0 && !(SupportWord(pids, static_cast<std::uint8_t>(pid - 0x20)) & 1)) return std::nullopt;
    return Word(SupportWord(pids, pid));
}

std::optional<std::vector<std::uint8_t>> cObd2Service::VehicleInformation(std::uint8_t pid) const {
    std::vector<std::uint8_t> out;
    switch (pid) {
        // Must list the same types as the cases below; a type added there needs adding here. These
        // four give 0x54400000.
        case 0x00: return Word(SupportWord({0x02, 0x04, 0x06, 0x0A}, 0));
        case 0x02:  // one data item: the 17 characters
            out.push_back(1);
            Text(out, m_data.vin, 17);
            return out;
        case 0x04:  // 16 characters per calibration, zero-filled
            out.push_back(static_cast<std::uint8_t>(m_data.calibrationIds.size()));
            for (const std::string& id : m_data.calibrationIds) Text(out, id, 16);
            return out;
        case 0x06:  // a 4-byte verification number per calibration, from its text
            out.push_back(static_cast<std::uint8_t>(m_data.calibrationIds.size()));
            for (const std::string& id : m_data.calibrationIds) {
                // A 32-bit FNV-1a hash of the ID. The multiplication is meant to wrap, and the
                // same text always gives the same number.
                std::uint32_t h = 2166136261u;
                for (char c : id) h = (h ^ static_cast<std::uint8_t>(c)) * 16777619u;
                const auto w = Word(h);
                out.insert(out.end(), w.begin(), w.end());
            }
            return out;
        case 0x0A:
            out.push_back(1);
            Text(out, m_data.ecuName, 20);
            return out;
        default: return std::nullopt;
    }
}

// The addressing flag is not used, so functional and physical requests are answered alike.
// Unsupported or malformed requests get no negative response, just no answer.
std::vector<sAnswer> cObd2Service::Answer(const std::vector<std::uint8_t>& request, bool, std::uint64_t micros) {
    if (request.empty()) return {};
    const std::uint8_t mode = request[0];
    std::vector<std::uint8_t> out{static_cast<std::uint8_t>(mode + kPositiveResponse)};
    switch (mode) {
        case kModeCurrentData: {
            // Up to six PIDs in one request; the answer lists those supported.
            if (request.size() < 2 || request.size() > 7) return {};
            for (std::size_t i = 1; i < request.size(); ++i) {
                const auto data = Pid(request[i], micros);
                // Unsupported PIDs are passed over, and if none is left the request goes
                // unanswered. With the idle table, nothing fixed and no drive cycle, 01 0C 0D at
                // time 0 yields 41 0C 0C E4 0D 00.
                if (!data) continue;
                out.push_back(request[i]);
                out.insert(out.end(), data->begin(), data->end());
            }
            if (out.size() == 1) return {};
            return {{out}};
        }
        case kModeStoredCodes:
        case kModePendingCodes: {
            if (request.size() != 1) return {};
            const auto& codes = mode == kModeStoredCodes ? m_data.storedCodes : m_data.pendingCodes;
            // The count has to fit its one byte. A single stored code 0x0301 is sent as 43 01 03
            // 01.
            const std::size_t n = std::min<std::size_t>(codes.size(), 0xFF);
            out.push_back(static_cast<std::uint8_t>(n));  // number of trouble codes that follow
            for (std::size_t i = 0; i < n; ++i) {
                out.push_back(static_cast<std::uint8_t>(codes[i] >> 8));
                out.push_back(static_cast<std::uint8_t>(codes[i]));
            }
            return {{out}};
        }
        case kModeClearCodes:
            if (request.size() != 1) return {};
            // Both lists are emptied, so the next PID 0x01 reports no codes and the lamp off,
            // unless that PID is fixed.
            m_data.storedCodes.clear();
            m_data.pendingCodes.clear();
            return {{out}};
        case kModeVehicleInformation: {
            // One information type a request, or up to six "supported" words.
            if (request.size() < 2 || request.size() > 7) return {};
            bool words = true;
            for (std::size_t i = 1; i < request.size(); ++i) words = words && IsSupportWord(request[i]);
            // A type other than a support word must come alone: 09 02 is answered, 09 02 04 is
            // not.
            if (!words && request.size() != 2) return {};
            for (std::size_t i = 1; i < request.size(); ++i) {
                const auto data = VehicleInformation(request[i]);
                if (!data) continue;
                out.push_back(request[i]);
                out.insert(out.end(), data->begin(), data->end());
            }
            if (out.size() == 1) return {};
            return {{out}};
        }
        default: return {};
    }
}

}  // namespace kxsim
