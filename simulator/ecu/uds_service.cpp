/*
 * Answers a tester's request bytes from state kept between requests: the session, the lock, the
 * seed, the download's progress and the flash bytes. Answer drops an expired session, strips the
 * suppress bit, lets Handle pick the service by the first byte, then filters what goes back.
 * Programming follows a chain: enter the session, fetch a seed, send its key, then download,
 * transfer and exit; changing session midway clears the unlock and the download. Time comes in as
 * the micros argument and delays go out inside the answers, so nothing here waits.
 */
#include "ecu/uds_service.h"

#include <algorithm>

namespace kxsim {

namespace {

constexpr std::uint8_t kNegative = 0x7F;
constexpr std::uint8_t kServiceNotSupported = 0x11;
constexpr std::uint8_t kSubFunctionNotSupported = 0x12;
constexpr std::uint8_t kWrongLength = 0x13;
constexpr std::uint8_t kResponseTooLong = 0x14;
constexpr std::uint8_t kConditionsNotCorrect = 0x22;
constexpr std::uint8_t kSequenceError = 0x24;
constexpr std::uint8_t kOutOfRange = 0x31;
constexpr std::uint8_t kSecurityDenied = 0x33;
constexpr std::uint8_t kInvalidKey = 0x35;
constexpr std::uint8_t kExceededAttempts = 0x36;
constexpr std::uint8_t kDelayNotExpired = 0x37;
constexpr std::uint8_t kTransferSuspended = 0x71;
constexpr std::uint8_t kWrongBlockCounter = 0x73;
constexpr std::uint8_t kResponsePending = 0x78;
constexpr std::uint8_t kSubFunctionNotInSession = 0x7E;
// Same value as kNegative, but in another place: kNegative is a refusal's first byte, this is its
// third.
constexpr std::uint8_t kNotInSession = 0x7F;

constexpr std::uint8_t kDefaultSession = 0x01;
constexpr std::uint8_t kProgrammingSession = 0x02;
constexpr std::uint8_t kExtendedSession = 0x03;
constexpr std::uint64_t kS3Micros = 5000000;
constexpr std::uint64_t kLockoutMicros = 10000000;
constexpr std::uint32_t kMaxAttempts = 3;
constexpr std::uint16_t kEraseRoutine = 0xFF00;
constexpr std::uint16_t kCheckRoutine = 0x0203;

std::vector<sAnswer> No(std::uint8_t service, std::uint8_t nrc) { return {{{kNegative, service, nrc}}}; }
std::vector<sAnswer> Yes(std::vector<std::uint8_t> bytes) { return {{std::move(bytes)}}; }

// Callers check the request's length first, since r[at + i] is not bounds-checked, and n is at
// most 4 to fit 32 bits. The bytes 00 03 FF 00 give 0x0003FF00.
std::uint32_t BigEndian(const std::vector<std::uint8_t>& r, std::size_t at, std::size_t n) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < n; ++i) v = v << 8 | r[at + i];
    return v;
}

// Tells Answer where the top bit of the second byte is a flag. In other services that byte is
// data: in 22 F1 90 it is the high half of the DID, and clearing its top bit would ask for 7190
// instead.
bool HasSubFunction(std::uint8_t service) {
    return service == 0x10 || service == 0x11 || service == 0x19 || service == 0x27 || service == 0x31 ||
           service == 0x3E;
}

}  // namespace

// m_flash takes its size from m_data, so m_data must stay declared before it. The flash starts out
// as if erased.
cUdsService::cUdsService(sUdsData data) : m_data(std::move(data)), m_flash(m_data.flashSize, 0xFF) {}

std::map<std::uint16_t, std::vector<std::uint8_t>> cUdsService::DefaultDids(const std::string& vin) {
    auto text = [](const std::string& s) { return std::vector<std::uint8_t>(s.begin(), s.end()); };
    std::vector<std::uint8_t> large(1024);
    for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<std::uint8_t>(i);
    return {{0xF190, text(vin)}, {0xF187, text("KX-4432-0001")}, {0xF18C, text("SIMECU00000001")}, {0xF1A0, large}};
}

// Shared by a session change, a reset and the S3 timeout. The wrong-key count, the lockout
// deadline and the flash are left alone, so a new session does not end a lockout.
void cUdsService::BackToDefault() {
    m_session = kDefaultSession;
    m_unlocked = false;
    m_seed.reset();
    m_download = sDownload{};
}

std::vector<sAnswer> cUdsService::Answer(const std::vector<std::uint8_t>& request, bool functional,
                                         std::uint64_t micros) {
    if (request.empty()) return {};
    // The timeout is noticed when the next request arrives, not when it expires; until then
    // Session() still reports the old session. A gap of exactly 5 s keeps the session. A refused
    // request restarts the time as well, because m_lastRequest is set before the request is
    // handled.
    if (m_session != kDefaultSession && micros - m_lastRequest > kS3Micros) BackToDefault();
    m_lastRequest = micros;
    tBytes r = request;
    const bool suppress = r.size() >= 2 && HasSubFunction(r[0]) && (r[1] & 0x80) != 0;
    if (suppress) r[1] &= 0x7F;
    std::vector<sAnswer> out = Handle(r, micros);
    // Refusals are sent despite the suppress bit. So is the answer to a started erase: it comes as
    // several messages, and the tester, already told to wait, needs the last one.
    if (out.size() == 1 && !out[0].bytes.empty() && out[0].bytes[0] != kNegative && suppress) return {};
    if (functional && out.size() == 1 && out[0].bytes.size() == 3 && out[0].bytes[0] == kNegative) {
        const std::uint8_t nrc = out[0].bytes[2];
        if (nrc == kServiceNotSupported || nrc == kSubFunctionNotSupported || nrc == kOutOfRange ||
            nrc == kSubFunctionNotInSession || nrc == kNotInSession)
            return {};
    }
    return out;
}

std::vector<sAnswer> cUdsService::Handle(const tBytes& r, std::uint64_t micros) {
    switch (r[0]) {
        case 0x10: return Session(r);
        case 0x11: return Reset(r);
        case 0x22: return Read(r);
        case 0x2E: return Write(r);
        case 0x27: return Security(r, micros);
        case 0x31: return Routine(r);
        case 0x34: return Download(r);
        case 0x36: return Transfer(r);
        case 0x37: return Exit(r);
        case 0x3E:
            if (r.size() != 2) return No(r[0], kWrongLength);
            if (r[1] != 0x00) return No(r[0], kSubFunctionNotSupported);
            return Yes({0x7E, 0x00});
        case 0x19: return Dtcs(r);
        default: return No(r[0], kServiceNotSupported);
    }
}

std::vector<sAnswer> cUdsService::Session(const tBytes& r) {
    if (r.size() != 2) return No(r[0], kWrongLength);
    if (r[1] != kDefaultSession && r[1] != kProgrammingSession && r[1] != kExtendedSession)
        return No(r[0], kSubFunctionNotSupported);
    BackToDefault();  // a new session starts locked
    m_session = r[1];
    // P2 server 50 ms (1 ms units), P2* server 5000 ms (10 ms units).
    return Yes({0x50, r[1], 0x00, 0x32, 0x01, 0xF4});
}

std::vector<sAnswer> cUdsService::Reset(const tBytes& r) {
    if (r.size() != 2) return No(r[0], kWrongLength);
    if (r[1] < 0x01 || r[1] > 0x03) return No(r[0], kSubFunctionNotSupported);
    BackToDefault();
    return Yes({0x51, r[1]});
}

std::vector<sAnswer> cUdsService::Read(const tBytes& r) {
    if (r.size() < 3 || (r.size() - 1) % 2 != 0) return No(r[0], kWrongLength);
    tBytes out{0x62};
    for (std::size_t i = 1; i < r.size(); i += 2) {
        const auto did = static_cast<std::uint16_t>(r[i] << 8 | r[i + 1]);
        auto it = m_data.dids.find(did);
        if (it == m_data.dids.end()) continue;  // answered for those it has
        out.push_back(r[i]);
        out.push_back(r[i + 1]);
        out.insert(out.end(), it->second.begin(), it->second.end());
    }
    if (out.size() == 1) return No(r[0], kOutOfRange);
    // A DID asked for twice is answered twice, and both count. Three 1024-byte records take 1 + 3
    // * 1026 = 3079 bytes and fit; four take 4105 and are refused.
    if (out.size() > kMaxBlock) return No(r[0], kResponseTooLong);
    return Yes(out);
}

std::vector<sAnswer> cUdsService::Write(const tBytes& r) {
    if (r.size() < 4) return No(r[0], kWrongLength);
    const auto did = static_cast<std::uint16_t>(r[1] << 8 | r[2]);
    auto it = m_data.dids.find(did);
    if (it == m_data.dids.end() || !m_data.writable.count(did)) return No(r[0], kOutOfRange);
    if (m_session == kDefaultSession) return No(r[0], kNotInSession);
    if (!m_unlocked) return No(r[0], kSecurityDenied);
    // A record keeps its size for good: new data must be exactly as long as the old.
    if (r.size() - 3 != it->second.size()) return No(r[0], kWrongLength);
    it->second.assign(r.begin() + 3, r.end());
    return Yes({0x6E, r[1], r[2]});
}

std::vector<sAnswer> cUdsService::Security(const tBytes& r, std::uint64_t micros) {
    if (r.size() < 2) return No(r[0], kWrongLength);
    if (r[1] != 0x01 && r[1] != 0x02) return No(r[0], kSubFunctionNotSupported);
    if (m_session == kDefaultSession) return No(r[0], kNotInSession);
    if (r[1] == 0x01) {
        if (r.size() != 2) return No(r[0], kWrongLength);
        if (micros < m_lockedUntil) return No(r[0], kDelayNotExpired);
        if (m_unlocked) return Yes({0x67, 0x01, 0, 0, 0, 0});  // already unlocked: a zero seed
        // Unsigned arithmetic wraps at 32 bits and the start value is fixed, so a new service
        // gives the same seeds in the same order. Zero is skipped because a zero seed tells the
        // tester it is already unlocked.
        do m_seedState = m_seedState * 1664525u + 1013904223u;
        while (m_seedState == 0);
        m_seed = m_seedState;
        return Yes({0x67, 0x01, static_cast<std::uint8_t>(*m_seed >> 24), static_cast<std::uint8_t>(*m_seed >> 16),
                    static_cast<std::uint8_t>(*m_seed >> 8), static_cast<std::uint8_t>(*m_seed)});
    }
    if (r.size() != 6) return No(r[0], kWrongLength);
    if (!m_seed) return No(r[0], kSequenceError);
    const std::uint32_t expected = *m_seed ^ m_data.keyMask;
    // A seed serves for one key, right or wrong. After a wrong key the tester must request a new
    // seed, or the next key gets kSequenceError.
    m_seed.reset();
    if (BigEndian(r, 2, 4) == expected) {
        m_unlocked = true;
        m_failedKeys = 0;
        return Yes({0x67, 0x02});
    }
    // The count runs on across sessions until a right key or the lockout clears it. The lockout is
    // checked where a seed is requested; that is enough, as the seed is already gone and no key is
    // accepted without one.
    if (++m_failedKeys >= kMaxAttempts) {
        m_failedKeys = 0;
        m_lockedUntil = micros + kLockoutMicros;
        return No(r[0], kExceededAttempts);
    }
    return No(r[0], kInvalidKey);
}

std::vector<sAnswer> cUdsService::Routine(const tBytes& r) {
    if (r.size() < 4) return No(r[0], kWrongLength);
    const std::uint8_t type = r[1];
    if (type < 0x01 || type > 0x03) return No(r[0], kSubFunctionNotSupported);
    const auto id = static_cast<std::uint16_t>(r[2] << 8 | r[3]);
    if (id == kCheckRoutine) {
        if (type == 0x02) return No(r[0], kSubFunctionNotSupported);
        return Yes({0x71, type, r[2], r[3], 0x00});
    }
    if (id != kEraseRoutine) return No(r[0], kOutOfRange);
    if (m_session != kProgrammingSession) return No(r[0], kNotInSession);
    if (!m_unlocked) return No(r[0], kSecurityDenied);
    if (type == 0x02) return No(r[0], kSubFunctionNotSupported);
    if (type == 0x03) {
        if (!m_erased) return No(r[0], kSequenceError);
        return Yes({0x71, 0x03, r[2], r[3], 0x00});
    }
    // Erasing takes time: response pending until it is done.
    std::fill(m_flash.begin(), m_flash.end(), std::uint8_t{0xFF});
    m_erased = true;
    std::vector<sAnswer> out{{{kNegative, r[0], kResponsePending}, 0}};
    std::uint32_t elapsed = 0;
    // At least 1, or the loop below would never end. With the defaults, pending goes out at 0, 50,
    // 100 and 150 ms and the result 50 ms after the last; the delays add up to eraseMicros. The
    // flash is already filled by then, so the delays affect the answers alone.
    const std::uint32_t step = std::max<std::uint32_t>(1, m_data.pendingEveryMicros);
    while (m_data.eraseMicros - elapsed > step) {
        out.push_back({{kNegative, r[0], kResponsePending}, step});
        elapsed += step;
    }
    out.push_back({{0x71, 0x01, r[2], r[3], 0x00}, m_data.eraseMicros - elapsed});
    return out;
}

std::vector<sAnswer> cUdsService::Download(const tBytes& r) {
    if (r.size() < 3) return No(r[0], kWrongLength);
    if (m_session != kProgrammingSession) return No(r[0], kNotInSession);
    if (!m_unlocked) return No(r[0], kSecurityDenied);
    if (m_download.active) return No(r[0], kConditionsNotCorrect);
    // The low half of the byte gives the address length, the high half the size length. 0x44 means
    // four bytes each and a request of 3 + 4 + 4 = 11 bytes.
    const std::size_t addressBytes = r[2] & 0x0F;
    const std::size_t sizeBytes = r[2] >> 4;
    if (addressBytes == 0 || addressBytes > 4 || sizeBytes == 0 || sizeBytes > 4) return No(r[0], kOutOfRange);
    if (r.size() != 3 + addressBytes + sizeBytes) return No(r[0], kWrongLength);
    if (r[1] != 0x00) return No(r[0], kOutOfRange);  // no compression, no encryption
    const std::uint32_t address = BigEndian(r, 3, addressBytes);
    const std::uint32_t size = BigEndian(r, 3 + addressBytes, sizeBytes);
    // Compares by subtraction because address + size could wrap in 32 bits. With the default
    // flash, address 0x3FF00 leaves room for 0x100 bytes; a size of 0xFFFFFFFF would wrap to
    // 0x3FEFF and look as if it fitted.
    if (size == 0 || address < m_data.flashBase || address - m_data.flashBase > m_data.flashSize ||
        size > m_data.flashSize - (address - m_data.flashBase))
        return No(r[0], kOutOfRange);
    m_download = sDownload{true, address, size, 0, 1, 0};
    // maxNumberOfBlockLength in two bytes: the whole TransferData request.
    return Yes({0x74, 0x20, static_cast<std::uint8_t>(kMaxBlock >> 8), static_cast<std::uint8_t>(kMaxBlock)});
}

std::vector<sAnswer> cUdsService::Transfer(const tBytes& r) {
    if (r.size() < 2 || r.size() > kMaxBlock) return No(r[0], kWrongLength);
    if (!m_download.active) return No(r[0], kSequenceError);
    // The expected counter less one is cast back to a byte below, so that after block 0xFF, when
    // 0x00 is expected, a repeated 0xFF still matches; as an int it would be -1.
    const std::uint8_t counter = r[1];
    const auto length = static_cast<std::uint32_t>(r.size() - 2);
    // The block before again (its answer was lost): answered, not written twice.
    if (counter == static_cast<std::uint8_t>(m_download.counter - 1) && m_download.written != 0 &&
        length == m_download.lastLength)
        return Yes({0x76, counter});
    if (counter != m_download.counter) return No(r[0], kWrongBlockCounter);
    // written never passes size, so the subtraction cannot wrap. With the range check in Download,
    // this keeps the copy inside m_flash.
    if (length > m_download.size - m_download.written) return No(r[0], kTransferSuspended);
    const std::size_t at = m_download.address - m_data.flashBase + m_download.written;
    std::copy(r.begin() + 2, r.end(), m_flash.begin() + static_cast<std::ptrdiff_t>(at));
    m_download.written += length;
    m_download.lastLength = length;
    ++m_download.counter;  // 0xFF wraps to 0x00
    return Yes({0x76, counter});
}

std::vector<sAnswer> cUdsService::Exit(const tBytes& r) {
    if (r.size() != 1) return No(r[0], kWrongLength);
    // Exit needs every announced byte written. It then clears the download, which allows a new one
    // and makes a second exit a sequence error.
    if (!m_download.active || m_download.written != m_download.size) return No(r[0], kSequenceError);
    m_download = sDownload{};
    return Yes({0x77});
}

std::vector<sAnswer> cUdsService::Dtcs(const tBytes& r) {
    if (r.size() < 2) return No(r[0], kWrongLength);
    if (r[1] != 0x02) return No(r[0], kSubFunctionNotSupported);
    if (r.size() != 3) return No(r[0], kWrongLength);
    tBytes out{0x59, 0x02, 0xFF};  // every status bit is supported
    for (const sUdsDtc& d : m_data.dtcs) {
        // A code is listed when it shares at least one status bit with the mask. Mask 0x00 matches
        // none, and the answer is then just 59 02 FF.
        if ((d.status & r[2]) == 0) continue;
        out.push_back(static_cast<std::uint8_t>(d.code >> 16));
        out.push_back(static_cast<std::uint8_t>(d.code >> 8));
        out.push_back(static_cast<std::uint8_t>(d.code));
        out.push_back(d.status);
    }
    return Yes(out);
}

}  // namespace kxsim
