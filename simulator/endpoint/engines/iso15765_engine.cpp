#include "endpoint/engines/iso15765_engine.h"

#include <algorithm>

#include "bus/isotp_frames.h"
#include "session/device_values.h"
#include "session/vexa_codes.h"
#include "session/vexa_payloads.h"

namespace kxsim {

using namespace kx::vexa;
using namespace isotp;

namespace {

constexpr std::uint32_t kUseReceiversValue = 0xFFFF;  // BS_TX / STMIN_TX: take the flow control's

std::size_t IdLength(std::uint32_t txFlags) { return (txFlags & cIso15765Engine::kAddressByte) != 0 ? 5 : 4; }
bool Is29Bit(std::uint32_t txFlags) { return (txFlags & cCanEngine::kCan29BitId) != 0; }
// Payload bytes of a single or consecutive frame.
std::size_t FrameRoom(std::uint32_t txFlags) { return IdLength(txFlags) == 5 ? 6 : 7; }

// The flow-control filter whose flow-control identifier is the message's.
const sFlowControlEntry* TransmitFilter(const sEndpointState& iso, std::uint32_t txFlags,
                                        const std::vector<std::uint8_t>& data) {
    const std::size_t n = IdLength(txFlags);
    if (data.size() < n) return nullptr;
    for (const sFlowControlEntry& f : iso.flowControl) {
        if (IdLength(f.txFlags) != n || Is29Bit(f.txFlags) != Is29Bit(txFlags)) continue;
        if (std::equal(f.flowControl.begin(), f.flowControl.begin() + static_cast<std::ptrdiff_t>(n), data.begin()))
            return &f;
    }
    return nullptr;
}

std::uint32_t BigEndian32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

}  // namespace

cIso15765Engine::cIso15765Engine(iEngineHost& host)
    : cCanCarriedEngine(host, [this](const sReceivedMessage& m) { Route(m); }), m_host(host) {}

cIso15765Engine::~cIso15765Engine() {
    *m_alive = false;
    cScheduler& s = m_host.Device().Scheduler();
    if (m_tx) s.Cancel(m_tx->timer);
    for (const auto& r : m_rx) s.Cancel(r.second.timer);
}

std::uint64_t cIso15765Engine::Now() const { return m_host.Device().Now(); }

cScheduler::tId cIso15765Engine::Later(std::uint64_t at, std::function<void()> action) {
    std::weak_ptr<bool> alive = m_alive;
    return m_host.Device().Scheduler().At(at, [alive, action = std::move(action)] {
        if (auto a = alive.lock(); a && *a) action();
    });
}

std::uint32_t cIso15765Engine::Param(std::uint32_t id) const {
    const auto& params = Iso().params;
    auto it = params.find(id);
    return it == params.end() ? 0 : it->second;
}

const sFlowControlEntry* cIso15765Engine::Filter(std::uint32_t handle) const {
    for (const sFlowControlEntry& f : Iso().flowControl)
        if (f.handle == handle) return &f;
    return nullptr;
}

bool cIso15765Engine::AllFrames() const { return Param(eValueMixedFormat) == 1; }

bool cIso15765Engine::AcceptsTable(const sEndpointState& endpoint, std::uint32_t table) const {
    if (table == eTableFlowControl) return endpoint.family == eFamily::Iso15765;
    return m_can.AcceptsTable(endpoint, table);
}

std::uint32_t cIso15765Engine::CheckOutbound(const sEndpointState& endpoint, std::uint32_t txFlags,
                                             const std::vector<std::uint8_t>& data) const {
    if (endpoint.family != eFamily::Iso15765) return m_can.CheckOutbound(endpoint, txFlags, data);
    const std::size_t n = IdLength(txFlags);
    if (data.size() < n || data.size() - n > kMaxPayload) return eInvalidMsg;
    // The identifier: its width and range as on the raw-CAN side.
    if (m_can.CheckOutbound(endpoint, txFlags, std::vector<std::uint8_t>(data.begin(), data.begin() + 4)) != eSuccess)
        return eInvalidMsg;
    if (data.size() - n > FrameRoom(txFlags) && !TransmitFilter(endpoint, txFlags, data))
        return eMsgDiscardedNoFlowFilter;
    return eSuccess;
}

std::optional<sCanFrame> cIso15765Engine::FrameOf(const std::uint8_t* id, bool addressByte, bool extended,
                                                  const std::vector<std::uint8_t>& pciAndData, bool pad) const {
    sCanFrame f;
    f.id = BigEndian32(id);
    f.extended = extended;
    if (f.id > (extended ? sCanFrame::kMaxExtendedId : sCanFrame::kMaxStandardId)) return std::nullopt;
    std::size_t at = 0;
    if (addressByte) f.data[at++] = id[4];
    for (std::uint8_t b : pciAndData)
        if (at < f.data.size()) f.data[at++] = b;
    if (pad) {
        std::fill(f.data.begin() + static_cast<std::ptrdiff_t>(at), f.data.end(),
                  static_cast<std::uint8_t>(Param(eValueIso15765PadValue)));
        at = f.data.size();
    }
    f.dlc = static_cast<std::uint8_t>(at);
    return f;
}

void cIso15765Engine::Echo(std::uint32_t code, std::uint32_t txFlags, const sCanFrame& frame) {
    sSegmentEcho echo;
    echo.status = txFlags;
    const std::vector<std::uint8_t> bytes = MessageOf(frame);
    std::copy(bytes.begin(), bytes.end(), echo.frame.begin());
    echo.length = static_cast<std::uint16_t>(bytes.size());
    m_host.Device().SendToHost(MakeSegmentIndication(Iso().address, 0, 0, code, m_host.Device().Timestamp(), echo));
}

// ---- transmit ---------------------------------------------------------------

void cIso15765Engine::Transmit(const sTransmission& message, tTransmitDone done) {
    if (message.endpoint != Iso().address) {
        m_can.Transmit(message, std::move(done));
        return;
    }
    const std::size_t n = IdLength(message.txFlags);
    const bool single = message.data.size() >= n && message.data.size() - n <= FrameRoom(message.txFlags);
    // Frames of other identifiers may go between the frames of a segmented
    // message; a single frame of its own identifier waits for its end.
    if (single && !(m_tx && std::equal(message.data.begin(), message.data.begin() + static_cast<std::ptrdiff_t>(n),
                                       m_tx->message.data.begin()) && IdLength(m_tx->message.txFlags) == n)) {
        SendSingle(message, std::move(done));
        return;
    }
    // A periodic or repeat message due again while its last transmission
    // still waits is not queued a second time.
    for (const auto& p : m_pending)
        if (p.first.txFlags == message.txFlags && p.first.data == message.data) {
            Later(Now(), [done = std::move(done)] {
                if (done) done(iMsgDiscardedMsgError);
            });
            return;
        }
    m_pending.emplace_back(message, std::move(done));
    StartNext();
}

void cIso15765Engine::SendSingle(const sTransmission& m, tTransmitDone done) {
    const std::size_t n = IdLength(m.txFlags);
    std::optional<sCanFrame> frame;
    if (m.data.size() >= n && m.data.size() - n <= FrameRoom(m.txFlags)) {
        std::vector<std::uint8_t> sf{static_cast<std::uint8_t>(kSingle << 4 | (m.data.size() - n))};
        sf.insert(sf.end(), m.data.begin() + static_cast<std::ptrdiff_t>(n), m.data.end());
        frame = FrameOf(m.data.data(), n == 5, Is29Bit(m.txFlags), sf, (m.txFlags & kFramePad) != 0);
    }
    if (!frame) {
        Later(Now(), [done = std::move(done)] {
            if (done) done(iMsgDiscardedMsgError);
        });
        return;
    }
    const std::uint64_t handedOver = Now();
    m_can.TransmitFrame(*frame, true, [this, done = std::move(done), handedOver](std::uint32_t failure) {
        if (failure == 0) {
            if (done) done(0);
            return;
        }
        // The controller would have retried until N_As ran out.
        const std::uint64_t due = std::max(Now(), handedOver + std::uint64_t{Param(eValueNAsMax)} * 1000);
        Later(due, [done] {
            if (done) done(iMsgTxSFTimeout);
        });
    });
}

void cIso15765Engine::StartNext() {
    while (!m_tx && !m_pending.empty()) {
        auto next = std::move(m_pending.front());
        m_pending.pop_front();
        const std::uint32_t flags = next.first.txFlags;
        const std::size_t n = IdLength(flags);
        const auto& data = next.first.data;
        if (data.size() < n || data.size() - n > kMaxPayload) {
            Later(Now(), [done = std::move(next.second)] {
                if (done) done(iMsgDiscardedMsgError);
            });
            continue;
        }
        if (data.size() - n <= FrameRoom(flags)) {
            SendSingle(next.first, std::move(next.second));
            continue;
        }
        m_tx = std::make_unique<sTx>();
        m_tx->id = ++m_lastTx;
        m_tx->message = std::move(next.first);
        m_tx->done = std::move(next.second);
        const sFlowControlEntry* filter = TransmitFilter(Iso(), flags, m_tx->message.data);
        // A filter removed since the write leaves the flow control unrecognised: N_Bs ends the message.
        m_tx->filter = filter ? filter->handle : 0;
        const auto& d = m_tx->message.data;
        const std::size_t length = d.size() - n;
        std::vector<std::uint8_t> ff{static_cast<std::uint8_t>(kFirst << 4 | length >> 8),
                                     static_cast<std::uint8_t>(length)};
        const std::size_t first = FrameRoom(flags) - 1;
        ff.insert(ff.end(), d.begin() + static_cast<std::ptrdiff_t>(n), d.begin() + static_cast<std::ptrdiff_t>(n + first));
        m_tx->sent = first;
        // The receiver's flow control may arrive before the first frame's confirmation.
        m_tx->waitingFc = true;
        SendSegment(ff, true, true, iMsgTxFFTimeout);
    }
}

void cIso15765Engine::SendSegment(const std::vector<std::uint8_t>& pciAndData, bool paced, bool echo,
                                  std::uint32_t timeout) {
    const sTransmission& m = m_tx->message;
    const auto frame = FrameOf(m.data.data(), IdLength(m.txFlags) == 5, Is29Bit(m.txFlags), pciAndData,
                               (m.txFlags & kFramePad) != 0);
    const std::uint64_t id = m_tx->id;
    if (!frame) {
        m_tx->timer = Later(Now(), [this, id] {
            if (m_tx && m_tx->id == id) EndTx(iMsgDiscardedMsgError);
        });
        return;
    }
    m_tx->inFlight = true;
    const std::uint64_t handedOver = Now();
    const bool last = m_tx->sent == m.data.size() - IdLength(m.txFlags);
    m_can.TransmitFrame(*frame, paced, [this, id, frame = *frame, echo, timeout, handedOver, last](std::uint32_t failure) {
        if (!m_tx || m_tx->id != id) return;
        m_tx->inFlight = false;
        if (failure != 0) {
            // The controller would have retried until N_As ran out.
            m_host.Device().Scheduler().Cancel(m_tx->timer);
            const std::uint64_t due = std::max(Now(), handedOver + std::uint64_t{Param(eValueNAsMax)} * 1000);
            m_tx->timer = Later(due, [this, id, timeout] {
                if (m_tx && m_tx->id == id) EndTx(timeout);
            });
            return;
        }
        if (echo && AllFrames()) Echo(iMsgTxDoneSegment, m_tx->message.txFlags, frame);
        if (last) {
            EndTx(0);
        } else if (m_tx->waitingFc) {
            WaitForFlowControl();
        } else {
            // Separation time runs from the end of a consecutive frame; the
            // first one after a flow control goes at once.
            const std::uint64_t gap = m_tx->fcArrived ? 0 : m_tx->stMicros;
            m_tx->fcArrived = false;
            m_tx->timer = Later(Now() + gap, [this, id] {
                if (m_tx && m_tx->id == id) SendConsecutive();
            });
        }
    });
}

void cIso15765Engine::WaitForFlowControl() {
    m_host.Device().Scheduler().Cancel(m_tx->timer);
    const std::uint64_t id = m_tx->id;
    m_tx->timer = Later(Now() + std::uint64_t{Param(eValueNBsMax)} * 1000, [this, id] {
        if (m_tx && m_tx->id == id) EndTx(iMsgTxFCTimeout);
    });
}

void cIso15765Engine::OnFlowControl(const std::uint8_t* pci, std::size_t n) {
    if (!m_tx->waitingFc || n < 3) return;  // none expected now: ignored
    cScheduler& s = m_host.Device().Scheduler();
    switch (pci[0] & 0x0F) {
        case kContinue: {
            s.Cancel(m_tx->timer);
            m_tx->waitingFc = false;
            m_tx->waits = 0;
            const std::uint32_t bsTx = Param(eValueBsTx);
            const std::uint32_t stTx = Param(eValueStminTx);
            m_tx->blockLeft = bsTx == kUseReceiversValue ? pci[1] : bsTx & 0xFF;
            m_tx->stMicros = StMinMicros(static_cast<std::uint8_t>(stTx == kUseReceiversValue ? pci[2] : stTx & 0xFF));
            if (m_tx->inFlight) {
                m_tx->fcArrived = true;  // the frame's confirmation sends the next
                return;
            }
            const std::uint64_t id = m_tx->id;
            m_tx->timer = Later(Now(), [this, id] {
                if (m_tx && m_tx->id == id) SendConsecutive();
            });
            return;
        }
        case kWait:
            // Each wait frame restarts N_Bs; more than WFT_MAX of them end the message.
            if (++m_tx->waits > Param(eValueIso15765WftMax)) {
                EndTx(iMsgTxFCTimeout);
                return;
            }
            if (!m_tx->inFlight) WaitForFlowControl();
            return;
        default:
            // Overflow, or a status the standard does not define: the receiver takes no more.
            EndTx(iMsgDiscardedMsgError);
            return;
    }
}

void cIso15765Engine::SendConsecutive() {
    if (!m_tx || m_tx->waitingFc) return;
    const sTransmission& m = m_tx->message;
    const std::size_t n = IdLength(m.txFlags);
    const std::size_t length = m.data.size() - n;
    const std::size_t chunk = std::min(length - m_tx->sent, FrameRoom(m.txFlags));
    std::vector<std::uint8_t> cf{static_cast<std::uint8_t>(kConsecutive << 4 | m_tx->nextSn)};
    const auto from = m.data.begin() + static_cast<std::ptrdiff_t>(n + m_tx->sent);
    cf.insert(cf.end(), from, from + static_cast<std::ptrdiff_t>(chunk));
    m_tx->nextSn = static_cast<std::uint8_t>((m_tx->nextSn + 1) & 0x0F);
    m_tx->sent += chunk;
    if (m_tx->sent != length && m_tx->blockLeft != 0 && --m_tx->blockLeft == 0) m_tx->waitingFc = true;
    SendSegment(cf, false, true, iMsgTxCFTimeout);
}

void cIso15765Engine::EndTx(std::uint32_t failure) {
    if (!m_tx) return;
    m_host.Device().Scheduler().Cancel(m_tx->timer);
    tTransmitDone done = std::move(m_tx->done);
    m_tx.reset();
    if (done) done(failure);
    StartNext();
}

// ---- receive ----------------------------------------------------------------

void cIso15765Engine::Route(const sReceivedMessage& m) {
    auto& endpoints = m_host.Endpoints();
    const bool ext29 = (m.status & cCanEngine::kCan29BitId) != 0;
    for (const sFlowControlEntry& fc : Iso().flowControl) {
        const std::size_t n = IdLength(fc.txFlags);
        if (m.data.size() >= n && Is29Bit(fc.txFlags) == ext29 &&
            std::equal(fc.pattern.begin(), fc.pattern.begin() + static_cast<std::ptrdiff_t>(n), m.data.begin())) {
            const sFlowControlEntry filter = fc;  // the table may change while the frame is handled
            m_host.Accept(Iso(), m);
            OnFilterFrame(filter, m);
            return;
        }
    }
    if (endpoints.size() > 1) m_host.Offer(endpoints[1], m);
}

void cIso15765Engine::OnFilterFrame(const sFlowControlEntry& filter, const sReceivedMessage& m) {
    const std::size_t at = IdLength(filter.txFlags);
    if (m.data.size() <= at) return;  // no PCI
    const std::uint8_t* pci = m.data.data() + at;
    const std::size_t n = m.data.size() - at;
    switch (pci[0] >> 4) {
        case kSingle:
            // A new message: the one arriving is abandoned (the host sees the frame and does the same).
            if (m_rx.count(filter.handle) != 0) EndRx(filter.handle, 0);
            break;
        case kFirst: OnFirstFrame(filter, pci, n); break;
        case kConsecutive: OnConsecutiveFrame(filter, pci, n); break;
        case kFlowControl:
            if (m_tx && m_tx->filter == filter.handle) OnFlowControl(pci, n);
            break;
        default: break;
    }
}

void cIso15765Engine::OnFirstFrame(const sFlowControlEntry& filter, const std::uint8_t* pci, std::size_t n) {
    if (m_rx.count(filter.handle) != 0) EndRx(filter.handle, 0);
    // A first frame fills its CAN frame.
    if (n != 8 - (IdLength(filter.txFlags) - 4)) return;
    const std::size_t length = static_cast<std::size_t>(pci[0] & 0x0F) << 8 | pci[1];
    if (length == 0) {
        // A length beyond 4095 bytes (the 32-bit form): more than the host takes.
        SendFlowControl(filter, kOverflow);
        return;
    }
    if (length <= FrameRoom(filter.txFlags)) return;  // would have been a single frame
    sRx rx;
    rx.id = ++m_lastRx;
    rx.expected = length;
    rx.received = n - 2;
    rx.blockSize = Param(eValueIso15765Bs) & 0xFF;
    m_rx[filter.handle] = rx;
    SendFlowControl(filter, kContinue);
}

void cIso15765Engine::OnConsecutiveFrame(const sFlowControlEntry& filter, const std::uint8_t* pci, std::size_t n) {
    auto it = m_rx.find(filter.handle);
    if (it == m_rx.end()) return;
    sRx& rx = it->second;
    if ((pci[0] & 0x0F) != rx.nextSn) {
        EndRx(filter.handle, iMsgRxCFInvalid);
        return;
    }
    m_host.Device().Scheduler().Cancel(rx.timer);
    rx.fcPending = false;
    rx.nextSn = static_cast<std::uint8_t>((rx.nextSn + 1) & 0x0F);
    rx.received += std::min(n - 1, rx.expected - rx.received);
    if (rx.received >= rx.expected) {
        EndRx(filter.handle, 0);
        return;
    }
    if (rx.blockSize != 0 && ++rx.inBlock == rx.blockSize) {
        rx.inBlock = 0;
        SendFlowControl(filter, kContinue);  // N_Cr runs again once it is out
        return;
    }
    WaitForConsecutive(filter.handle);
}

void cIso15765Engine::SendFlowControl(const sFlowControlEntry& filter, std::uint8_t status) {
    const std::uint8_t bs = status == kContinue ? static_cast<std::uint8_t>(Param(eValueIso15765Bs)) : 0;
    const std::uint8_t st = static_cast<std::uint8_t>(Param(eValueIso15765Stmin));
    const auto frame = FrameOf(filter.flowControl.data(), IdLength(filter.txFlags) == 5, Is29Bit(filter.txFlags),
                               {static_cast<std::uint8_t>(kFlowControl << 4 | status), bs, st},
                               (filter.txFlags & kFramePad) != 0);
    const std::uint32_t handle = filter.handle;
    auto rxIt = m_rx.find(handle);
    if (!frame) {
        m_host.Device().Note("flow-control filter " + std::to_string(handle) +
                             ": its flow-control identifier is no CAN identifier; no flow control sent");
        if (rxIt != m_rx.end()) EndRx(handle, 0);
        return;
    }
    const std::uint64_t rxId = rxIt != m_rx.end() ? rxIt->second.id : 0;
    if (rxIt != m_rx.end()) rxIt->second.fcPending = true;
    const std::uint32_t txFlags = filter.txFlags;
    const std::uint64_t handedOver = Now();
    m_can.TransmitFrame(*frame, false, [this, handle, rxId, txFlags, frame = *frame, handedOver](std::uint32_t failure) {
        auto it = m_rx.find(handle);
        const bool current = rxId != 0 && it != m_rx.end() && it->second.id == rxId;
        if (failure != 0) {
            if (!current) return;
            m_host.Device().Scheduler().Cancel(it->second.timer);
            const std::uint64_t due = std::max(Now(), handedOver + std::uint64_t{Param(eValueNArMax)} * 1000);
            it->second.timer = Later(due, [this, handle, rxId] {
                auto r = m_rx.find(handle);
                if (r != m_rx.end() && r->second.id == rxId) EndRx(handle, iMsgRxFCTimeout);
            });
            return;
        }
        if (AllFrames()) Echo(iMsgTxDoneFC, txFlags, frame);
        if (current && it->second.fcPending) {
            it->second.fcPending = false;
            WaitForConsecutive(handle);
        }
    });
}

void cIso15765Engine::WaitForConsecutive(std::uint32_t handle) {
    auto it = m_rx.find(handle);
    if (it == m_rx.end()) return;
    sRx& rx = it->second;
    m_host.Device().Scheduler().Cancel(rx.timer);
    const std::uint64_t rxId = rx.id;
    rx.timer = Later(Now() + std::uint64_t{Param(eValueNCrMax)} * 1000, [this, handle, rxId] {
        auto r = m_rx.find(handle);
        if (r != m_rx.end() && r->second.id == rxId) EndRx(handle, iMsgRxCFTimeout);
    });
}

void cIso15765Engine::EndRx(std::uint32_t handle, std::uint32_t indication) {
    auto it = m_rx.find(handle);
    if (it == m_rx.end()) return;
    m_host.Device().Scheduler().Cancel(it->second.timer);
    m_rx.erase(it);
    // Only for a filter that still exists: a removed one ends its reception silently.
    if (indication != 0 && Filter(handle))
        m_host.Device().SendToHost(
            MakeIndicationWithWord(Iso().address, 0, 0, indication, m_host.Device().Timestamp(), handle));
}

}  // namespace kxsim
