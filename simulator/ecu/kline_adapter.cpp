#include "ecu/kline_adapter.h"

#include "bus/kline_frame.h"

namespace kxsim {

namespace {

constexpr std::uint8_t kSyncByte = 0x55;
constexpr std::uint8_t kStartCommunication = 0x81;
constexpr std::uint8_t kStopCommunicationResponse = 0xC2;
// ISO 9141-2 headers: the tester's functional OBD request, the ECU's answer.
constexpr std::uint8_t kIso9141Request[2] = {0x68, 0x6A};
constexpr std::uint8_t kIso9141Answer[2] = {0x48, 0x6B};
constexpr std::uint8_t kFunctionalObdAddress = 0x33;
// The wake-up pattern's low time, ISO 14230-2 TiniL: 25 +/- 1 ms.
constexpr std::uint64_t kTiniLMicros = 25000;
constexpr std::uint64_t kTiniLToleranceMicros = 1000;
constexpr std::size_t kMaxRequest = 4129;

}  // namespace

const char* cKLineAdapter::StateName(eState state) {
    switch (state) {
        case eState::Asleep: return "asleep";
        case eState::Initialising: return "initialising";
        case eState::Woken: return "woken";
        case eState::Ready: return "ready";
    }
    return "?";
}

cKLineAdapter::cKLineAdapter(cKLineBus& bus, cScheduler& scheduler, sKLineSettings settings,
                             iDiagnosticService& service)
    : m_bus(bus), m_scheduler(scheduler), m_settings(std::move(settings)), m_service(service) {
    m_bus.Attach(this);
    if (m_settings.faults.holdLow) m_bus.Hold(this, true);
}

cKLineAdapter::~cKLineAdapter() {
    *m_alive = false;
    m_scheduler.Cancel(m_timer);
    m_scheduler.Cancel(m_p3Timer);
    m_bus.Detach(this);
}

void cKLineAdapter::SetFaults(const sKLineFaults& faults) {
    if (faults.holdLow != m_settings.faults.holdLow) m_bus.Hold(this, faults.holdLow);
    m_settings.faults = faults;
}

bool cKLineAdapter::Take(std::int32_t& count) {
    if (count == 0) return false;
    if (count > 0) --count;
    return true;
}

cScheduler::tId cKLineAdapter::Later(std::uint64_t micros, std::function<void()> action) {
    std::weak_ptr<bool> alive = m_alive;
    return m_scheduler.At(micros, [alive, action = std::move(action)] {
        if (auto a = alive.lock(); a && *a) action();
    });
}

void cKLineAdapter::Ready() {
    m_state = eState::Ready;
    RestartP3();
}

void cKLineAdapter::Sleep() {
    m_state = eState::Asleep;
    m_awaitingKb2 = false;
    m_afterInvertedKb2 = nullptr;
    m_answers.clear();
    m_scheduler.Cancel(m_timer);
    m_scheduler.Cancel(m_p3Timer);
}

void cKLineAdapter::RestartP3() {
    m_scheduler.Cancel(m_p3Timer);
    if (m_settings.p3MaxMicros == 0) return;
    m_p3Timer = Later(Now() + m_settings.p3MaxMicros, [this] {
        if (m_state == eState::Ready && !m_sending) Sleep();
    });
}

// ---- Waking up ---------------------------------------------------------------

void cKLineAdapter::SendInit(std::vector<std::uint8_t> bytes, std::uint64_t afterMicros, std::function<void()> then) {
    m_timer = Later(Now() + afterMicros, [this, bytes = std::move(bytes), then = std::move(then)]() mutable {
        m_bus.Send(this, std::move(bytes), 0, [this, then = std::move(then)](bool sent) {
            if (!sent) return Sleep();
            m_eventMicros = Now();
            if (then) then();
        });
    });
}

void cKLineAdapter::OnKLineAddress(std::uint8_t address, std::uint64_t micros) {
    m_eventMicros = micros;
    if (!m_settings.fiveBaudInit || (address != m_settings.initAddress && address != m_settings.address)) return;
    Sleep();
    const sKLineFaults& f = m_settings.faults;
    if (f.init == eKLineInitFault::Silent) return;
    m_state = eState::Initialising;
    std::uint8_t kb1 = m_settings.keyBytes[0];
    std::uint8_t kb2 = m_settings.keyBytes[1];
    if (f.init == eKLineInitFault::WrongKeyBytes) {
        kb1 ^= 0x80;
        kb2 ^= 0x80;
    }
    const std::uint8_t inverted =
        f.init == eKLineInitFault::WrongInvertedAddress ? address : static_cast<std::uint8_t>(~address);
    auto invertedAddress = [this, inverted] {
        if (!m_settings.sendsInvertedAddress) return Ready();
        SendInit({inverted}, m_settings.w4Micros, [this] { Ready(); });
    };
    SendInit({kSyncByte}, m_settings.w1Micros, [this, kb1, kb2, invertedAddress] {
        if (m_settings.faults.init == eKLineInitFault::SyncOnly) return Sleep();
        SendInit({kb1}, m_settings.w2Micros, [this, kb2, invertedAddress] {
            if (m_settings.faults.init == eKLineInitFault::OneKeyByte) return Sleep();
            SendInit({kb2}, m_settings.w3Micros, [this, kb2, invertedAddress] {
                if (!m_settings.expectsInvertedKb2) return invertedAddress();
                // The tester's inverted KB2 comes as a byte; OnKLineByte goes on.
                m_awaitingKb2 = true;
                m_timer = Later(Now() + m_settings.kb2WindowMicros, [this] {
                    if (m_awaitingKb2) Sleep();
                });
                m_sentKb2 = kb2;
                m_afterInvertedKb2 = invertedAddress;
            });
        });
    });
}

void cKLineAdapter::OnKLineLevel(bool low, std::uint64_t micros) {
    m_eventMicros = micros;
    m_rx.clear();
    m_rxError = false;
    if (low) {
        m_lowSince = micros;
        return;
    }
    const std::uint64_t held = micros - m_lowSince;
    const bool wakeUp = held + kTiniLToleranceMicros >= kTiniLMicros && held <= kTiniLMicros + kTiniLToleranceMicros;
    if (wakeUp && m_settings.protocol == eKLineProtocol::Iso14230 && m_settings.fastInit) {
        Sleep();
        m_state = eState::Woken;
    }
}

// ---- Requests and answers ------------------------------------------------

void cKLineAdapter::OnKLineByte(const sKLineByte& byte, bool echo) {
    m_eventMicros = byte.micros;
    if (echo) return;
    if (m_awaitingKb2) {
        m_awaitingKb2 = false;
        m_scheduler.Cancel(m_timer);
        std::function<void()> then = std::move(m_afterInvertedKb2);
        if (byte.error || byte.value != static_cast<std::uint8_t>(~m_sentKb2)) return Sleep();
        if (then) then();
        return;
    }
    m_rx.push_back(byte.value);
    m_rxError = m_rxError || byte.error;
    bool complete = false;
    if (m_settings.protocol == eKLineProtocol::Iso14230) {
        if (const auto length = Iso14230FrameLength(m_rx)) complete = m_rx.size() >= *length;
        else if ((m_rx[0] >> 6) == 1) complete = byte.last;  // no length: the burst's end
    } else {
        complete = byte.last;
    }
    if (!complete && byte.last) {
        // The tester stopped short of the header's length.
        m_rx.clear();
        m_rxError = false;
        return;
    }
    if (!complete && m_rx.size() < kMaxRequest) return;
    std::vector<std::uint8_t> frame = std::move(m_rx);
    const bool error = m_rxError;
    m_rx.clear();
    m_rxError = false;
    if (!error) Request(frame);
}

void cKLineAdapter::Request(const std::vector<std::uint8_t>& frame) {
    if (frame.size() < 2 || KLineChecksum(frame.data(), frame.size() - 1) != frame.back()) return;
    std::vector<std::uint8_t> data;
    bool functional = false;
    if (m_settings.protocol == eKLineProtocol::Iso9141) {
        if (frame.size() < 5 || frame[0] != kIso9141Request[0] || frame[1] != kIso9141Request[1]) return;
        m_replyTarget = frame[2];
        data.assign(frame.begin() + 3, frame.end() - 1);
        functional = true;
    } else {
        const auto h = Iso14230HeaderOf(frame);
        if (!h || h->size + h->dataLength + 1 != frame.size() || h->dataLength == 0) return;
        if (h->addressed) {
            functional = (h->format >> 6) == 3;
            const bool mine = functional ? (h->target == kFunctionalObdAddress || h->target == m_settings.initAddress)
                                         : h->target == m_settings.address;
            if (!mine) return;
            m_replyTarget = h->source;
        }
        m_replyAddressed = h->addressed;
        m_replyLengthByte = h->lengthByte;
        data.assign(frame.begin() + static_cast<std::ptrdiff_t>(h->size), frame.end() - 1);
    }
    if (m_state == eState::Woken) {
        // After the wake-up pattern only StartCommunication counts.
        if (data[0] != kStartCommunication) return;
    } else if (m_state != eState::Ready) {
        return;
    }
    if (Take(m_settings.faults.silent)) return;
    std::vector<sAnswer> answers = m_service.Answer(data, functional, Now());
    if (m_state == eState::Woken) {
        if (answers.empty()) return;
        Ready();
    }
    RestartP3();
    m_answers.assign(answers.begin(), answers.end());
    m_lastEnd = Now();
    if (!m_sending) SendAnswers();
}

std::vector<std::uint8_t> cKLineAdapter::Frame(const std::vector<std::uint8_t>& data) const {
    std::vector<std::uint8_t> out;
    if (m_settings.protocol == eKLineProtocol::Iso9141) {
        out = {kIso9141Answer[0], kIso9141Answer[1], m_settings.address};
    } else {
        const std::size_t n = std::min<std::size_t>(data.size(), 0xFF);
        const bool lengthByte = m_replyLengthByte || n > 0x3F;
        out.push_back(static_cast<std::uint8_t>((m_replyAddressed ? 0x80 : 0x00) | (lengthByte ? 0 : n)));
        if (m_replyAddressed) {
            out.push_back(m_replyTarget);
            out.push_back(m_settings.address);
        }
        if (lengthByte) out.push_back(static_cast<std::uint8_t>(n));
        out.insert(out.end(), data.begin(), data.begin() + static_cast<std::ptrdiff_t>(n));
        out.push_back(0);
        out.back() = KLineChecksum(out.data(), out.size() - 1);
        return out;
    }
    out.insert(out.end(), data.begin(), data.end());
    out.push_back(KLineChecksum(out));
    return out;
}

void cKLineAdapter::SendAnswers() {
    if (m_answers.empty()) {
        m_sending = false;
        return;
    }
    m_sending = true;
    const sAnswer next = m_answers.front();
    m_answers.pop_front();
    m_timer = Later(m_lastEnd + m_settings.p2Micros + next.delayMicros, [this, next] {
        std::vector<std::uint8_t> bytes = Frame(next.bytes);
        if (Take(m_settings.faults.badChecksum)) bytes.back() = static_cast<std::uint8_t>(bytes.back() + 1);
        const bool stop = !next.bytes.empty() && next.bytes[0] == kStopCommunicationResponse;
        m_bus.Send(this, std::move(bytes), m_settings.p1Micros, [this, stop](bool) {
            m_lastEnd = Now();
            if (stop) Sleep();
            else RestartP3();
            SendAnswers();
        });
    });
}

}  // namespace kxsim
