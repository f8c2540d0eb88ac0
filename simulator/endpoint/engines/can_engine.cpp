#include "endpoint/engines/can_engine.h"

#include <memory>

#include "endpoint/channel_params.h"
#include "session/vexa_codes.h"

namespace kxsim {

using namespace kx::vexa;

cCanEngine::cCanEngine(iEngineHost& host, tRouter router) : m_host(host), m_router(std::move(router)) {
    if (!m_router)
        m_router = [this](const sReceivedMessage& m) { m_host.Offer(m_host.Endpoints().front(), m); };
}

cCanEngine::~cCanEngine() {
    // Nothing is reported to a channel that is going away.
    *m_alive = false;
    m_queue.clear();
    // With m_alive already false, the completion that Detach may schedule is dropped when its turn
    // comes.
    Detach();
}

void cCanEngine::Later(std::function<void()> action) {
    iEndpointHost& device = m_host.Device();
    std::weak_ptr<bool> alive = m_alive;
    device.Scheduler().At(device.Now(), [alive, action = std::move(action)] {
        if (auto a = alive.lock(); a && *a) action();
    });
}

std::map<std::uint32_t, std::uint32_t> cCanEngine::DefaultParams(eFamily endpointFamily, std::uint32_t baud) const {
    return DefaultChannelParams(endpointFamily, baud);
}

bool cCanEngine::AcceptsTable(const sEndpointState&, std::uint32_t table) const {
    return table == eTablePassFilter || table == eTableBlockFilter || table == eTablePeriodic;
}

bool cCanEngine::TakesWidth(bool extended) const {
    // The flags come from the front endpoint, so a raw-CAN partner's own connect flags play no
    // part here.
    const std::uint32_t flags = m_host.Endpoints().front().connectFlags;
    return (flags & kCanIdBoth) != 0 || ((flags & kCan29BitId) != 0) == extended;
}

std::uint32_t cCanEngine::CheckOutbound(const sEndpointState&, std::uint32_t txFlags,
                                        const std::vector<std::uint8_t>& data) const {
    const bool extended = (txFlags & kCan29BitId) != 0;
    return CanFrameOf(data, extended) && TakesWidth(extended) ? static_cast<std::uint32_t>(eSuccess)
                                                              : static_cast<std::uint32_t>(eInvalidMsg);
}

void cCanEngine::Attach(cBusSet& buses, std::uint32_t pinA, std::uint32_t pinB) {
    Detach();
    // The cast gives null when the pins carry another kind of bus; messages then end with
    // iMsgDiscardedNoAck.
    m_bus = dynamic_cast<cCanBus*>(&buses.OnPins(pinA, pinB));
    if (m_bus) m_bus->Attach(this);
}

void cCanEngine::Detach() {
    if (m_bus) m_bus->Detach(this);
    m_bus = nullptr;
    // A frame the bus had taken will report nothing now: it ends unacknowledged.
    if (m_onBus) {
        m_onBus = false;
        // m_sending stays true until this runs, so a message queued in the meantime waits its turn
        // behind the failed one.
        Later([this] { Finished(iMsgDiscardedNoAck); });
    }
}

bool cCanEngine::Transmits() const { return (m_host.Endpoints().front().connectFlags & kListenOnly) == 0; }

std::uint32_t cCanEngine::CanBaud() const {
    const auto& params = m_host.Endpoints().front().params;
    auto it = params.find(eValueDataRate);
    // A missing or zero rate falls back to the one given at open: a parameter of 0 with baudRate
    // 500000 yields 500000.
    return it != params.end() && it->second != 0 ? it->second : m_host.Endpoints().front().baudRate;
}

void cCanEngine::Transmit(const sTransmission& message, tTransmitDone done) {
    const auto frame = CanFrameOf(message.data, (message.txFlags & kCan29BitId) != 0);
    if (!frame) {
        Later([done] { done(iMsgDiscardedMsgError); });
        return;
    }
    TransmitFrame(*frame, true, std::move(done));
}

void cCanEngine::TransmitFrame(const sCanFrame& frame, bool paced, tTransmitDone done) {
    m_queue.push_back(sQueued{frame, std::move(done), paced});
    SendNext();
}

void cCanEngine::SendNext() {
    if (m_sending || m_queue.empty()) return;
    m_sending = true;
    iEndpointHost& device = m_host.Device();
    const bool wire = m_bus && m_bus->Config().timing == eBusTiming::Wire;
    // With instant bus timing the device still takes its own time per message.
    const std::uint64_t pace = wire || !m_queue.front().paced ? 0 : device.Timing().txFrameMicros;
    std::weak_ptr<bool> alive = m_alive;
    device.Scheduler().At(device.Now() + pace, [this, alive] {
        if (auto a = alive.lock(); !a || !*a) return;
        if (!m_bus || m_queue.empty()) {
            Finished(iMsgDiscardedNoAck);  // no wires: nobody acknowledges
            return;
        }
        m_onBus = true;
        m_bus->Transmit(this, m_queue.front().frame, [this](eCanResult r) {
            // Instant timing answers inside Transmit: finish from the
            // scheduler, so that the bus is not entered again from here.
            m_onBus = false;
            const std::uint32_t failure = r == eCanResult::Sent ? 0u : static_cast<std::uint32_t>(iMsgDiscardedNoAck);
            Later([this, failure] { Finished(failure); });
        });
    });
}

void cCanEngine::Finished(std::uint32_t failure) {
    m_sending = false;
    if (m_queue.empty()) return;
    sQueued done = std::move(m_queue.front());
    m_queue.pop_front();
    // The front must be popped and m_sending cleared by now, or SendNext would return at once or
    // resend the old frame. Running it before the callback keeps waiting messages ahead of one the
    // callback hands over.
    SendNext();
    if (done.done) done.done(failure);
}

void cCanEngine::OnCanFrame(const sCanFrame& frame, std::uint64_t micros) {
    if (!TakesWidth(frame.extended)) return;
    sReceivedMessage m;
    m.data = MessageOf(frame);
    m.status = frame.extended ? kCan29BitId : 0;
    m.micros = micros;
    m_router(m);
}

std::optional<cWireFrame> cCanEngine::Ioctl(const sFrameHeader&, sEndpointState&, std::uint32_t, const cByteReader&) {
    return std::nullopt;
}

}  // namespace kxsim
