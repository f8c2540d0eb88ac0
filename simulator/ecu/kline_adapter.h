// The K-line side of an ECU: it wakes up, frames requests and answers them
// with its service's responses on the K-line bus, ISO 9141-2 or ISO 14230-2.
//
// Waking up. A five-baud address (its init address, 0x33 by default, or its
// own) is answered with the sync byte 0x55 after W1, the key bytes after W2
// and W3; then, when the ECU expects it (ISO 9141-2, ISO 14230-4), the
// tester's inverted second key byte, and the ECU's inverted address after W4.
// ISO 14230 only: a fast initialisation, the line low for 25 +/- 1 ms,
// followed by StartCommunication (0x81) is answered C1 KB1 KB2. Either way
// the ECU then answers requests until StopCommunication (0x82) or until P3
// max passes without a request.
//
// Requests end by the header's length (ISO 14230) or when the tester stops
// sending (ISO 9141-2: the end of its burst); one with a wrong checksum, a
// framing error or another node's address is ignored. ISO 9141-2 requests
// carry the header 68 6A F1 and answers 48 6B <address>; ISO 14230 answers
// take the request's header form (with or without target and source, the
// length in the format byte or in a length byte; a length byte always past
// 63 data bytes), to the request's source from the ECU's address. The first
// answer goes P2 after the request's last byte, each further one P2 after
// the one before (plus the service's own delay), P1 between bytes.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bus/kline_bus.h"
#include "ecu/diagnostic_service.h"

namespace kxsim {

enum class eKLineProtocol { Iso9141, Iso14230 };

// How the five-baud initialisation goes wrong, by scenario fault.
enum class eKLineInitFault {
    None,
    Silent,                // no sync byte
    SyncOnly,              // the sync byte, no key byte
    OneKeyByte,            // sync and KB1
    WrongKeyBytes,         // both key bytes with even parity
    WrongInvertedAddress,  // the address itself in place of its inverse
};

struct sKLineFaults {
    eKLineInitFault init = eKLineInitFault::None;
    bool holdLow = false;          // the ECU holds K low, as a short to ground would
    std::int32_t badChecksum = 0;  // answers sent with a wrong checksum (-1: all)
    std::int32_t silent = 0;       // requests left unanswered (-1: all)
};

struct sKLineSettings {
    eKLineProtocol protocol = eKLineProtocol::Iso14230;
    std::uint8_t address = 0x10;        // the ECU's own (answers come from it)
    std::uint8_t testerAddress = 0xF1;  // ISO 9141-2 requests' source
    std::uint8_t initAddress = 0x33;    // the five-baud address it answers besides its own
    std::array<std::uint8_t, 2> keyBytes{0xEF, 0x8F};
    std::uint32_t baud = 0;  // 0: the bus's
    bool fastInit = true;    // ISO 14230 only
    bool fiveBaudInit = true;
    bool expectsInvertedKb2 = true;   // waits for the tester's inverted KB2 before its inverted address
    bool sendsInvertedAddress = true;
    std::uint64_t p1Micros = 0;       // between the ECU's bytes
    std::uint64_t p2Micros = 25000;   // request end to answer
    std::uint64_t p3MaxMicros = 5000000;  // without a request the ECU sleeps again (0: never)
    std::uint64_t w1Micros = 60000;   // address to sync
    std::uint64_t w2Micros = 5000;    // sync to KB1
    std::uint64_t w3Micros = 1000;    // KB1 to KB2
    std::uint64_t w4Micros = 25000;   // inverted KB2 (or KB2) to the inverted address
    std::uint64_t kb2WindowMicros = 200000;  // how long it waits for the inverted KB2
    sKLineFaults faults;
};

class cKLineAdapter final : private iKLineNode {
public:
    enum class eState { Asleep, Initialising, Woken, Ready };

    cKLineAdapter(cKLineBus& bus, cScheduler& scheduler, sKLineSettings settings, iDiagnosticService& service);
    ~cKLineAdapter();
    cKLineAdapter(const cKLineAdapter&) = delete;
    cKLineAdapter& operator=(const cKLineAdapter&) = delete;

    eState State() const { return m_state; }
    const sKLineFaults& Faults() const { return m_settings.faults; }
    void SetFaults(const sKLineFaults& faults);

    static const char* StateName(eState state);

private:
    // iKLineNode
    void OnKLineByte(const sKLineByte& byte, bool echo) override;
    void OnKLineLevel(bool low, std::uint64_t micros) override;
    void OnKLineAddress(std::uint8_t address, std::uint64_t micros) override;
    std::uint32_t KLineBaud() const override { return m_settings.baud; }

    void Request(const std::vector<std::uint8_t>& frame);
    std::vector<std::uint8_t> Frame(const std::vector<std::uint8_t>& data) const;
    void SendAnswers();
    void SendInit(std::vector<std::uint8_t> bytes, std::uint64_t afterMicros, std::function<void()> then);
    void Ready();
    void Sleep();
    void RestartP3();
    // The due time of the timed action running, else the time of the last bus event.
    std::uint64_t Now() const { return m_scheduler.Current().value_or(m_eventMicros); }
    cScheduler::tId Later(std::uint64_t micros, std::function<void()> action);
    static bool Take(std::int32_t& count);

    cKLineBus& m_bus;
    cScheduler& m_scheduler;
    sKLineSettings m_settings;
    iDiagnosticService& m_service;

    eState m_state = eState::Asleep;
    std::vector<std::uint8_t> m_rx;
    bool m_rxError = false;
    std::uint64_t m_eventMicros = 0;
    std::uint64_t m_lowSince = 0;
    bool m_awaitingKb2 = false;
    std::uint8_t m_sentKb2 = 0;                     // whose inverse the tester owes
    std::function<void()> m_afterInvertedKb2;       // the ECU's inverted address, once it came
    // The header form of the request being answered (ISO 14230).
    bool m_replyAddressed = true;
    bool m_replyLengthByte = false;
    std::uint8_t m_replyTarget = 0xF1;
    std::deque<sAnswer> m_answers;
    bool m_sending = false;
    std::uint64_t m_lastEnd = 0;  // when the ECU's last byte, or the request's, ended
    cScheduler::tId m_timer = 0;
    cScheduler::tId m_p3Timer = 0;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}  // namespace kxsim
