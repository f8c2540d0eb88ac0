#include "endpoint/engines/loopback_engine.h"

#include <algorithm>

#include "endpoint/channel_params.h"
#include "session/vexa_codes.h"

namespace kxsim {

using namespace kx::vexa;

namespace {

constexpr std::size_t kMaxMessageData = 4128;

}  // namespace

cLoopbackEngine::~cLoopbackEngine() {
    *m_alive = false;
    Detach();
}

std::map<std::uint32_t, std::uint32_t> cLoopbackEngine::DefaultParams(eFamily endpointFamily,
                                                                      std::uint32_t baud) const {
    return DefaultChannelParams(endpointFamily, baud);
}

bool cLoopbackEngine::AcceptsTable(const sEndpointState& endpoint, std::uint32_t table) const {
    switch (table) {
        case eTablePassFilter:
        case eTableBlockFilter:
        case eTablePeriodic:
            return true;
        case eTableProtectedAddress:
            return endpoint.family == eFamily::J1939;
        default:
            return false;
    }
}

std::uint32_t cLoopbackEngine::CheckOutbound(const sEndpointState&, std::uint32_t,
                                             const std::vector<std::uint8_t>& data) const {
    // Sizes from 1 to 4128 bytes pass, both ends included.
    return data.empty() || data.size() > kMaxMessageData ? static_cast<std::uint32_t>(eInvalidMsg)
                                                         : static_cast<std::uint32_t>(eSuccess);
}

void cLoopbackEngine::Attach(cBusSet& buses, std::uint32_t pinA, std::uint32_t pinB) {
    Detach();
    m_bus = dynamic_cast<cLoopbackBus*>(&buses.OnPins(pinA, pinB));
    if (m_bus) m_bus->Attach(this);
}

void cLoopbackEngine::Detach() {
    if (m_bus) m_bus->Detach(this);
    m_bus = nullptr;
}

void cLoopbackEngine::Transmit(const sTransmission& message, tTransmitDone done) {
    iEndpointHost& device = m_host.Device();
    // With txFrameMicros at 500, two messages handed over at 1000 go out at 1500 and 2000. After
    // an idle spell max() starts again from the present, not from a time already past.
    m_freeAt = std::max(m_freeAt, device.Now()) + device.Timing().txFrameMicros;
    std::weak_ptr<bool> alive = m_alive;
    device.Scheduler().At(m_freeAt, [this, alive, message, done = std::move(done)] {
        // This must come before any member is touched, because the captured pointer may outlive
        // the engine.
        if (auto a = alive.lock(); !a || !*a) return;
        if (m_bus) m_bus->Transmit(this, message.data, message.txFlags);
        done(0);
    });
}

void cLoopbackEngine::OnBusMessage(const std::vector<std::uint8_t>& message, std::uint32_t flags,
                                   std::uint64_t micros) {
    sReceivedMessage m;
    m.data = message;
    m.status = flags;
    m.micros = micros;
    m_host.Offer(m_host.Endpoints().front(), m);
}

std::optional<cWireFrame> cLoopbackEngine::Ioctl(const sFrameHeader&, sEndpointState&, std::uint32_t,
                                                 const cByteReader&) {
    return std::nullopt;
}

}  // namespace kxsim
