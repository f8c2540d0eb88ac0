#include "endpoint/engines/kline_engine.h"

#include <algorithm>

#include "bus/kline_frame.h"
#include "endpoint/channel_params.h"
#include "session/device_values.h"
#include "session/vexa_payloads.h"

namespace kxsim {

using namespace kx::vexa;

namespace {

constexpr std::size_t kMaxMessageData = 4128;
constexpr std::uint8_t kSyncByte = 0x55;

// Key bytes are seven bits with odd parity in bit 7 (ISO 9141, ISO 14230).
bool OddParity(std::uint8_t b) {
    int ones = 0;
    for (int i = 0; i < 8; ++i) ones += (b >> i) & 1;
    return ones % 2 == 1;
}

}  // namespace

cKLineEngine::cKLineEngine(iEngineHost& host) : m_host(host) {}

cKLineEngine::~cKLineEngine() {
    *m_alive = false;
    cScheduler& s = m_host.Device().Scheduler();
    s.Cancel(m_gapTimer);
    s.Cancel(m_initTimer);
    Detach();  // lets the line go too, once nothing of this engine is left on it
}

const sEndpointState& cKLineEngine::Endpoint() const { return const_cast<cKLineEngine*>(this)->m_host.Endpoints().front(); }

std::uint32_t cKLineEngine::Param(std::uint32_t id) const {
    const auto& params = Endpoint().params;
    auto it = params.find(id);
    return it != params.end() ? it->second : 0;
}

bool cKLineEngine::SevenBits() const { return Param(eValueDataBits) == 1; }

bool cKLineEngine::Iso14230() const { return Endpoint().family == eFamily::Iso14230; }

bool cKLineEngine::Wire() const { return m_bus && m_bus->Config().timing == eBusTiming::Wire; }

std::uint32_t cKLineEngine::KLineBaud() const {
    const std::uint32_t rate = Param(eValueDataRate);
    return rate != 0 ? rate : Endpoint().baudRate;
}

unsigned cKLineEngine::KLineBitsPerByte() const {
    return 1 + (SevenBits() ? 7 : 8) + (Param(eValueParity) != 0 ? 1 : 0) + 1;
}

std::map<std::uint32_t, std::uint32_t> cKLineEngine::DefaultParams(eFamily endpointFamily, std::uint32_t baud) const {
    return DefaultChannelParams(endpointFamily, baud);
}

bool cKLineEngine::AcceptsTable(const sEndpointState&, std::uint32_t table) const {
    return table == eTablePassFilter || table == eTableBlockFilter || table == eTablePeriodic || table == eTableRepeat;
}

std::uint32_t cKLineEngine::CheckOutbound(const sEndpointState&, std::uint32_t, const std::vector<std::uint8_t>& data) const {
    return data.empty() || data.size() > kMaxMessageData ? static_cast<std::uint32_t>(eInvalidMsg)
                                                         : static_cast<std::uint32_t>(eSuccess);
}

void cKLineEngine::Attach(cBusSet& buses, std::uint32_t pinA, std::uint32_t) {
    Detach();
    m_bus = buses.KLine(pinA);
    if (m_bus) m_bus->Attach(this);
}

void cKLineEngine::Detach() {
    if (m_bus) m_bus->Detach(this);
    m_bus = nullptr;
}

cScheduler::tId cKLineEngine::At(std::uint64_t micros, std::function<void()> action) {
    std::weak_ptr<bool> alive = m_alive;
    return m_host.Device().Scheduler().At(micros, [alive, action = std::move(action)] {
        if (auto a = alive.lock(); a && *a) action();
    });
}

std::uint64_t cKLineEngine::AfterIdle(std::uint64_t idleMicros) const {
    const std::uint64_t now = m_host.Device().Now();
    if (!m_bus || m_bus->LastActivity() == 0) return now;
    return std::max(now, m_bus->LastActivity() + idleMicros);
}

// ---- Jobs: one thing at a time on the line ------------------------------

void cKLineEngine::Enqueue(sJob job) {
    m_jobs.push_back(std::move(job));
    if (!m_busy) At(m_host.Device().Now(), [this] { NextJob(); });
}

void cKLineEngine::NextJob() {
    if (m_busy || m_jobs.empty()) return;
    m_busy = true;
    switch (m_jobs.front().kind) {
        case eJob::Message: return SendMessage();
        case eJob::FastInit: return StartFastInit();
        case eJob::FiveBaud: return StartFiveBaud();
    }
}

void cKLineEngine::JobDone() {
    m_busy = false;
    if (!m_jobs.empty()) m_jobs.pop_front();
    NextJob();
}

void cKLineEngine::Transmit(const sTransmission& message, tTransmitDone done) {
    sJob job;
    job.kind = eJob::Message;
    job.message = message;
    job.done = std::move(done);
    Enqueue(std::move(job));
}

void cKLineEngine::SendMessage() {
    iEndpointHost& device = m_host.Device();
    std::vector<std::uint8_t> bytes = m_jobs.front().message.data;
    if (SevenBits())
        for (std::uint8_t& b : bytes) b &= 0x7F;
    if ((Endpoint().connectFlags & kChecksumDisabled) == 0) {
        const std::uint8_t cs = KLineChecksum(bytes);
        bytes.push_back(SevenBits() ? static_cast<std::uint8_t>(cs & 0x7F) : cs);
    }
    auto finish = [this](std::uint32_t failure) {
        tTransmitDone done = std::move(m_jobs.front().done);
        JobDone();
        if (done) done(failure);
    };
    // Wire timing keeps P3_MIN after the other nodes' last byte and P4_MIN
    // between the tester's bytes; instant timing takes the device's own time per message.
    const std::uint64_t start =
        Wire() ? std::max(device.Now(), m_lastForeignByte == 0 ? 0 : m_lastForeignByte + std::uint64_t{Param(eValueP3Min)} * 500)
               : device.Now() + device.Timing().txFrameMicros;
    const std::uint64_t gap = Wire() ? std::uint64_t{Param(eValueP4Min)} * 500 : 0;
    At(start, [this, bytes = std::move(bytes), gap, finish]() mutable {
        if (!m_bus) return finish(iMsgDiscardedBusFault);  // no wires
        m_bus->Send(this, std::move(bytes), gap, [this, finish](bool sent) {
            // From inside the bus: finish from the scheduler.
            At(m_host.Device().Now(), [finish, sent] { finish(sent ? 0u : static_cast<std::uint32_t>(iMsgDiscardedBusFault)); });
        });
    });
}

// ---- Receiving -------------------------------------------------------------

void cKLineEngine::OnKLineByte(const sKLineByte& byte, bool echo) {
    if (echo) {
        // The tester reads its own bytes back; only the five-baud address matters.
        if (m_init == eInit::Address && byte.error) m_initBytes.clear();
        return;
    }
    m_lastForeignByte = byte.micros;
    sKLineByte b = byte;
    if (SevenBits()) b.value &= 0x7F;
    if (m_init != eInit::None && m_init != eInit::FastResponse) return FiveBaudByte(b);
    ReceiveByte(b);
}

void cKLineEngine::ReceiveByte(const sKLineByte& byte) {
    iEndpointHost& device = m_host.Device();
    if (!m_rx) {
        m_rx = sRxFrame{};
        const bool passing = std::any_of(Endpoint().filters.begin(), Endpoint().filters.end(),
                                         [](const sFilterEntry& f) { return f.table == eTablePassFilter; });
        if (passing && m_init != eInit::FastResponse)
            device.SendToHost(MakeIndicationWithWord(Endpoint().address, 0, 0, iMsgRxStart, device.Timestamp(), 0));
    }
    m_rx->bytes.push_back(byte.value);
    m_rx->error = m_rx->error || byte.error;
    m_rx->lastMicros = byte.micros;
    device.Scheduler().Cancel(m_gapTimer);
    const auto expected = Iso14230() ? Iso14230FrameLength(m_rx->bytes) : std::nullopt;
    if ((expected && m_rx->bytes.size() >= *expected) || m_rx->bytes.size() > kMaxMessageData) return CloseFrame(false);
    // A frame whose header announces its length and that ends otherwise (by
    // a gap, or with the burst) stopped short.
    if (!Wire()) {
        if (byte.last) CloseFrame(Lengthed());
        return;
    }
    const std::uint64_t p1 = std::uint64_t{Param(eValueP1Max)} * 500;
    m_gapTimer = At(byte.micros + p1, [this] { CloseFrame(Lengthed()); });
}

bool cKLineEngine::Lengthed() const { return Iso14230() && m_rx && !m_rx->bytes.empty() && (m_rx->bytes[0] >> 6) != 1; }

sReceivedMessage cKLineEngine::RecordOf(const sRxFrame& frame) const {
    sReceivedMessage m;
    m.status = frame.error ? kRxError : 0;
    m.micros = frame.lastMicros;
    m.busBytes = static_cast<std::uint16_t>(frame.bytes.size());
    if ((Endpoint().connectFlags & kChecksumDisabled) != 0 || frame.bytes.empty()) {
        m.data = frame.bytes;
    } else {
        m.data.assign(frame.bytes.begin(), frame.bytes.end() - 1);
        m.trailer = {frame.bytes.back()};
    }
    return m;
}

void cKLineEngine::CloseFrame(bool incomplete) {
    m_host.Device().Scheduler().Cancel(m_gapTimer);
    if (!m_rx) return;
    sRxFrame frame = std::move(*m_rx);
    m_rx.reset();
    if (incomplete) frame.error = true;
    sReceivedMessage m = RecordOf(frame);
    if (m_init == eInit::FastResponse) return FinishFastInit(eSuccess, &m);
    m_host.Offer(m_host.Endpoints().front(), m);
}

void cKLineEngine::OnKLineLevel(bool low, std::uint64_t) {
    iEndpointHost& device = m_host.Device();
    if (low && m_rx) CloseFrame(true);
    device.SendToHost(MakeIndicationWithWord(Endpoint().address, 0, 0, low ? iMsgRxBreakStart : iMsgRxBreakStop,
                                             device.Timestamp(), 0));
}

// ---- Initialisations ---------------------------------------------------------

bool cKLineEngine::DeferredIoctl(const sFrameHeader& h, sEndpointState&, std::uint32_t code, const cByteReader& p) {
    sJob job;
    job.request = h;
    if (code == eIoctlFiveBaudInit) {
        const auto r = sIoctlFiveBaudInit::Read(p);
        if (!r) return false;  // answered at once: too short
        job.kind = eJob::FiveBaud;
        job.address = r->address;
    } else if (code == eIoctlFastInit) {
        const auto r = sIoctlFastInit::Read(p);
        if (!r || r->data.size() != r->declaredDataSize) return false;
        job.kind = eJob::FastInit;
        job.wantResponse = r->wantResponse != 0;
        job.timeoutMs = r->timeout != 0 ? r->timeout : sIoctlFastInit::kTimeoutMs;
        job.message.data = r->data.ToVector();
    } else {
        return false;
    }
    Enqueue(std::move(job));
    return true;
}

std::optional<cWireFrame> cKLineEngine::Ioctl(const sFrameHeader& h, sEndpointState&, std::uint32_t code,
                                              const cByteReader&) {
    // What DeferredIoctl did not take: an initialisation whose payload is short.
    if (code == eIoctlFiveBaudInit || code == eIoctlFastInit) {
        sStatusResp r;
        r.retval = eInvalidMsgLength;
        r.text = "initialisation: payload too short";
        return MakeResponse(h, r);
    }
    return std::nullopt;
}

void cKLineEngine::ArmInitTimer(std::uint64_t micros) {
    m_host.Device().Scheduler().Cancel(m_initTimer);
    m_initTimer = At(micros, [this] {
        switch (m_init) {
            case eInit::Sync:
            case eInit::Kb1:
            case eInit::Kb2:
            case eInit::InvertedAddress:
                return FinishFiveBaud(eInitTimeout);
            case eInit::FastResponse:
                if (m_rx) return CloseFrame(true);  // a frame cut short: answered as it is
                return FinishFastInit(eInitTimeout, nullptr);
            default:
                return;
        }
    });
}

void cKLineEngine::StartFastInit() {
    const std::uint64_t start = AfterIdle(std::uint64_t{Param(eValueTidle)} * 1000);
    At(start, [this, start] {
        if (!m_bus || m_bus->HeldLowByOther(this)) return FinishFastInit(eInitTimeout, nullptr);
        // The wake-up pattern: TINIL low, then high until TWUP has passed.
        m_bus->Hold(this, true);
        const std::uint64_t tinil = std::uint64_t{Param(eValueTinil)} * 1000;
        const std::uint64_t twup = std::max(tinil, std::uint64_t{Param(eValueTwup)} * 1000);
        At(start + tinil, [this] {
            if (m_bus) m_bus->Hold(this, false);
        });
        At(start + twup, [this] {
            sJob& job = m_jobs.front();
            if (!m_bus) return FinishFastInit(eInitTimeout, nullptr);
            auto collect = [this] {
                sJob& j = m_jobs.front();
                if (!j.wantResponse) return FinishFastInit(eSuccess, nullptr);
                m_init = eInit::FastResponse;
                ArmInitTimer(m_host.Device().Now() + std::uint64_t{j.timeoutMs} * 1000);
            };
            if (job.message.data.empty()) return collect();
            std::vector<std::uint8_t> bytes = job.message.data;
            bytes.push_back(KLineChecksum(bytes));
            const std::uint64_t gap = Wire() ? std::uint64_t{Param(eValueP4Min)} * 500 : 0;
            m_bus->Send(this, std::move(bytes), gap, [this, collect](bool sent) {
                At(m_host.Device().Now(), [this, collect, sent] {
                    if (!sent) return FinishFastInit(eInitTimeout, nullptr);
                    collect();
                });
            });
        });
    });
}

void cKLineEngine::FinishFastInit(std::uint32_t retval, const sReceivedMessage* record) {
    iEndpointHost& device = m_host.Device();
    device.Scheduler().Cancel(m_initTimer);
    m_init = eInit::None;
    const sJob& job = m_jobs.front();
    sFastInitResp answer;
    answer.retval = retval;
    if (retval == eSuccess && job.wantResponse && record) answer.record = RxRecordOf(*record);
    device.SendToHost(MakeResponse(job.request, answer));
    JobDone();
}

void cKLineEngine::StartFiveBaud() {
    const std::uint32_t idle = Param(Iso14230() ? eValueW5Min : eValueW0Min);
    At(AfterIdle(std::uint64_t{idle} * 1000), [this] {
        m_initBytes.clear();
        if (!m_bus || m_bus->HeldLowByOther(this)) return FinishFiveBaud(eFiveBaudInitFailed);
        // The address goes on K, and on L unless the channel is K-line only;
        // only K is read back.
        const std::uint8_t address = m_jobs.front().address;
        m_initBytes.push_back(address);
        m_init = eInit::Address;
        m_bus->SendAddress(this, address, [this](bool sent) {
            At(m_host.Device().Now(), [this, sent] {
                if (!sent || m_initBytes.empty()) {
                    m_initBytes.clear();  // the line did not carry it
                    return FinishFiveBaud(eFiveBaudInitFailed);
                }
                m_init = eInit::Sync;
                ArmInitTimer(m_host.Device().Now() + std::uint64_t{Param(eValueW1Max)} * 1000);
            });
        });
    });
}

void cKLineEngine::FiveBaudByte(const sKLineByte& byte) {
    const std::uint64_t now = byte.micros;
    switch (m_init) {
        case eInit::Sync:
            m_initBytes.push_back(byte.value);
            // The rate comes from the sync byte: anything else fails the init.
            if (byte.error || byte.value != kSyncByte) return FinishFiveBaud(eFiveBaudInitFailed);
            m_init = eInit::Kb1;
            return ArmInitTimer(now + std::uint64_t{Param(eValueW2Max)} * 1000);
        case eInit::Kb1:
            m_initBytes.push_back(byte.value);
            if (byte.error) return FinishFiveBaud(eFiveBaudInitFailed);
            m_init = eInit::Kb2;
            return ArmInitTimer(now + std::uint64_t{Param(eValueW3Max)} * 1000);
        case eInit::Kb2: {
            m_initBytes.push_back(byte.value);
            m_host.Device().Scheduler().Cancel(m_initTimer);
            const std::uint8_t kb1 = m_initBytes[2];
            const std::uint8_t kb2 = m_initBytes[3];
            if (byte.error || !OddParity(kb1) || !OddParity(kb2)) return FinishFiveBaud(eFiveBaudInitFailed);
            const std::uint32_t mode = Param(eValueFiveBaudMod);
            const std::uint64_t w4 = std::uint64_t{Param(eValueW4Min)} * 1000;
            const std::uint64_t window = std::max(kInvertedAddressWindowMicros, w4);
            if (mode == 0 || mode == 1) {
                // The tester answers with the second key byte inverted.
                m_init = eInit::SendingKb2;
                At(now + w4, [this, mode, kb2, window] {
                    if (!m_bus) return FinishFiveBaud(eFiveBaudInitFailed);
                    m_bus->Send(this, {static_cast<std::uint8_t>(~kb2)}, 0, [this, mode, window](bool sent) {
                        At(m_host.Device().Now(), [this, mode, window, sent] {
                            if (!sent) return FinishFiveBaud(eFiveBaudInitFailed);
                            if (mode == 1) return FinishFiveBaud(eSuccess);
                            m_init = eInit::InvertedAddress;
                            ArmInitTimer(m_host.Device().Now() + window);
                        });
                    });
                });
                return;
            }
            if (mode == 2) {
                m_init = eInit::InvertedAddress;
                return ArmInitTimer(now + window);
            }
            return FinishFiveBaud(eSuccess);
        }
        case eInit::InvertedAddress: {
            m_initBytes.push_back(byte.value);
            const bool right = !byte.error && byte.value == static_cast<std::uint8_t>(~m_initBytes[0]);
            return FinishFiveBaud(right ? eSuccess : eFiveBaudInitFailed);
        }
        default:
            return;  // the address on the line, or the tester's own byte under way: nothing to take
    }
}

void cKLineEngine::FinishFiveBaud(std::uint32_t retval) {
    iEndpointHost& device = m_host.Device();
    device.Scheduler().Cancel(m_initTimer);
    m_init = eInit::None;
    sFiveBaudInitResp answer;
    answer.retval = retval;
    const std::vector<std::uint8_t> bytes = m_initBytes;
    answer.bytes = cByteSpan(bytes);
    device.SendToHost(MakeResponse(m_jobs.front().request, answer));
    m_initBytes.clear();
    JobDone();
}

}  // namespace kxsim
