// The diagnostic services of ISO 14229 (UDS) an ECU offers a tester:
//
//   0x10 DiagnosticSessionControl  01 default, 02 programming, 03 extended;
//        answers 50 <session> with P2 = 50 ms and P2* = 5000 ms; a session
//        other than the default falls back after 5 s without a request (S3)
//   0x11 ECUReset                  01 hard, 02 key off/on, 03 soft: back to
//        the default session, locked
//   0x22 ReadDataByIdentifier      one or more DIDs: F190 VIN, F187 part
//        number, F18C serial number, F1A0 a large record (1024 bytes by
//        default), and the scenario's
//   0x2E WriteDataByIdentifier     the writable DIDs (F190 and the
//        scenario's), unlocked, in a session other than the default
//   0x27 SecurityAccess            01 requestSeed (4 bytes), 02 sendKey, in a
//        session other than the default; key = seed XOR the scenario's
//        key mask (big-endian, 32 bits); three wrong keys lock it for 10 s
//   0x31 RoutineControl            01 start / 03 results; FF00 erase memory
//        (unlocked, programming session) answers 0x78 responsePending until
//        it is done; 0203 check programming preconditions at once
//   0x34 RequestDownload / 0x36 TransferData / 0x37 RequestTransferExit
//        into a simulated flash (unlocked, programming session);
//        maxNumberOfBlockLength 4095
//   0x3E TesterPresent             00 (0x80: no answer)
//   0x19 ReadDTCInformation        02 reportDTCByStatusMask
//
// Refusals are 7F <service> <NRC>: 0x11 service not supported, 0x12
// sub-function not supported, 0x13 wrong length or format, 0x22 conditions
// not correct, 0x24 request sequence error, 0x31 request out of range, 0x33
// security access denied, 0x35 invalid key, 0x36 exceeded attempts, 0x37
// delay not expired, 0x73 wrong block sequence counter, 0x78 response
// pending, 0x7E/0x7F sub-function/service not supported in this session. On
// functional requests 0x11, 0x12, 0x31, 0x7E and 0x7F are not sent, and
// the suppress-positive-response bit (0x80 of a sub-function) is honoured.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ecu/diagnostic_service.h"

namespace kxsim {

struct sUdsDtc {
    std::uint32_t code = 0;  // three bytes
    std::uint8_t status = 0;
};

struct sUdsData {
    std::map<std::uint16_t, std::vector<std::uint8_t>> dids;
    std::set<std::uint16_t> writable{0xF190};
    std::uint32_t keyMask = 0x4B58534Du;        // key = seed XOR keyMask
    std::uint32_t flashBase = 0x00000000;
    std::uint32_t flashSize = 0x00040000;       // 256 KiB
    std::uint32_t eraseMicros = 200000;         // the erase routine's running time
    std::uint32_t pendingEveryMicros = 50000;   // 0x78 repeated this often while it runs
    std::vector<sUdsDtc> dtcs;
};

class cUdsService final : public iDiagnosticService {
public:
    static constexpr std::uint32_t kMaxBlock = 4095;

    explicit cUdsService(sUdsData data);

    // The default identifiers of an ECU with this VIN.
    static std::map<std::uint16_t, std::vector<std::uint8_t>> DefaultDids(const std::string& vin);

    std::vector<sAnswer> Answer(const std::vector<std::uint8_t>& request, bool functional,
                                std::uint64_t micros) override;

    // The simulated flash; erased bytes read 0xFF.
    const std::vector<std::uint8_t>& Flash() const { return m_flash; }
    std::uint32_t FlashBase() const { return m_data.flashBase; }
    std::uint8_t Session() const { return m_session; }

private:
    using tBytes = std::vector<std::uint8_t>;
    std::vector<sAnswer> Handle(const tBytes& r, std::uint64_t micros);
    std::vector<sAnswer> Session(const tBytes& r);
    std::vector<sAnswer> Reset(const tBytes& r);
    std::vector<sAnswer> Read(const tBytes& r);
    std::vector<sAnswer> Write(const tBytes& r);
    std::vector<sAnswer> Security(const tBytes& r, std::uint64_t micros);
    std::vector<sAnswer> Routine(const tBytes& r);
    std::vector<sAnswer> Download(const tBytes& r);
    std::vector<sAnswer> Transfer(const tBytes& r);
    std::vector<sAnswer> Exit(const tBytes& r);
    std::vector<sAnswer> Dtcs(const tBytes& r);
    void BackToDefault();

    sUdsData m_data;
    tBytes m_flash;
    std::uint8_t m_session = 0x01;
    std::uint64_t m_lastRequest = 0;
    bool m_unlocked = false;
    std::optional<std::uint32_t> m_seed;
    std::uint32_t m_seedState = 0x1234ABCDu;
    std::uint32_t m_failedKeys = 0;
    std::uint64_t m_lockedUntil = 0;
    bool m_erased = false;
    struct sDownload {
        bool active = false;
        std::uint32_t address = 0;
        std::uint32_t size = 0;
        std::uint32_t written = 0;
        std::uint8_t counter = 1;    // the one expected next
        std::uint32_t lastLength = 0;  // bytes of the last block, for its repetition
    } m_download;
};

}  // namespace kxsim
