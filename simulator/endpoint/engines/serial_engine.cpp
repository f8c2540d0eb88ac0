#include "endpoint/engines/serial_engine.h"

#include <algorithm>

#include "device/status_response.h"
#include "endpoint/channel_params.h"
#include "session/vexa_codes.h"

namespace kxsim {

using namespace kx::vexa;

namespace {

constexpr std::size_t kMaxMessageData = 4128;
constexpr std::size_t kMaxJ1708 = 4095;
constexpr std::size_t kMinUart = 2, kMaxUart = 172;

}  // namespace

cSerialEngine::cSerialEngine(eFamily family, iEngineHost& host) : m_family(family), m_host(host) {}

cSerialEngine::~cSerialEngine() {
    *m_alive = false;
    Detach();
}

eBusKind cSerialEngine::BusKindOf(eFamily family) {
    switch (family) {
        case eFamily::J1850Vpw: return eBusKind::J1850Vpw;
        case eFamily::J1708: return eBusKind::J1708;
        case eFamily::GmUart: return eBusKind::Uart;
        default: return eBusKind::Cec1;
    }
}

void cSerialEngine::Later(std::function<void()> action) {
    iEndpointHost& device = m_host.Device();
    std::weak_ptr<bool> alive = m_alive;
    device.Scheduler().At(device.Now(), [alive, action = std::move(action)] {
        if (auto a = alive.lock(); a && *a) action();
    });
}

std::map<std::uint32_t, std::uint32_t> cSerialEngine::DefaultParams(eFamily endpointFamily, std::uint32_t baud) const {
    return DefaultChannelParams(endpointFamily, baud);
}

bool cSerialEngine::AcceptsTable(const sEndpointState&, std::uint32_t table) const {
    if (table == eTablePassFilter || table == eTableBlockFilter) return true;
    return table == eTablePeriodic && (m_family == eFamily::J1850Vpw || m_family == eFamily::J1708);
}

std::uint32_t cSerialEngine::CheckOutbound(const sEndpointState&, std::uint32_t,
                                           const std::vector<std::uint8_t>& data) const {
    const auto refuse = static_cast<std::uint32_t>(eInvalidMsg);
    switch (m_family) {
        case eFamily::Cec1: return static_cast<std::uint32_t>(eNotSupported);
        case eFamily::GmUart:
            if (data.size() < kMinUart || data.size() > kMaxUart || data[1] != data.size() + 0x53) return refuse;
            break;
        case eFamily::J1708:
            if (data.empty() || data.size() > kMaxJ1708) return refuse;
            break;
        default:
            if (data.empty() || data.size() > kMaxMessageData) return refuse;
            break;
    }
    return static_cast<std::uint32_t>(eSuccess);
}

void cSerialEngine::Attach(cBusSet& buses, std::uint32_t pinA, std::uint32_t pinB) {
    Detach();
    m_bus = dynamic_cast<cSerialBus*>(&buses.OnPins(pinA, pinB));
    if (m_bus && m_bus->Kind() != BusKindOf(m_family)) m_bus = nullptr;  // wires of another kind
    if (m_bus) m_bus->Attach(this);
}

void cSerialEngine::Detach() {
    if (!m_bus) return;
    if (m_family == eFamily::GmUart && m_bus->DeviceIsMaster()) m_bus->SetDeviceMaster(false);
    m_bus->Detach(this);
    m_bus = nullptr;
}

std::uint32_t cSerialEngine::SerialBaud() const {
    const sEndpointState& e = m_host.Endpoints().front();
    auto it = e.params.find(eValueDataRate);
    return it != e.params.end() && it->second != 0 ? it->second : e.baudRate;
}

void cSerialEngine::Transmit(const sTransmission& message, tTransmitDone done) {
    if (!m_bus) {  // no wires of this kind: confirmed, reaching no one
        Later([done] { done(0); });
        return;
    }
    const bool raw = m_family == eFamily::J1708 && (m_host.Endpoints().front().connectFlags & kChecksumDisabled) != 0;
    std::vector<std::uint8_t> wire = raw ? message.data : SerialWireFrame(BusKindOf(m_family), message.data);
    const std::uint32_t priority = m_family == eFamily::J1708 ? (message.txFlags >> 16) & 0xF : 8;
    std::weak_ptr<bool> alive = m_alive;
    m_bus->Transmit(this, std::move(wire), priority, [alive, done = std::move(done)](bool) {
        // A frame at the wrong rate still leaves the device: it is garbled on
        // the line, which the device cannot tell.
        if (auto a = alive.lock(); a && *a) done(0);
    });
}

void cSerialEngine::OnSerialFrame(const sSerialFrame& frame) {
    if (frame.wire.empty()) return;
    sReceivedMessage m;
    m.micros = frame.micros;
    const bool checked = m_family == eFamily::J1708 || m_family == eFamily::GmUart;
    if (m_family == eFamily::J1850Vpw) {
        m.data.assign(frame.wire.begin(), frame.wire.end() - 1);
        if (J1850Crc(m.data.data(), m.data.size()) != frame.wire.back()) m.status |= kSpecialFrame;
    } else if (checked && frame.wire.size() >= 2) {
        m.data.assign(frame.wire.begin(), frame.wire.end() - 1);
        m.trailer.push_back(frame.wire.back());
        m.busBytes = static_cast<std::uint16_t>(std::min<std::size_t>(frame.wire.size(), 0xFFFF));
    } else {
        m.data = frame.wire;
    }
    if (frame.receiveError && m_family != eFamily::GmUart && m_family != eFamily::Cec1) m.status |= kReceiveError;
    m_host.Offer(m_host.Endpoints().front(), m);
}

void cSerialEngine::OnBreak(std::uint64_t) {
    iEndpointHost& device = m_host.Device();
    const cVexaAddress address = m_host.Endpoints().front().address;
    device.SendToHost(MakeIndication(address, 0, 0, iMsgRxBreakStart, device.Timestamp()));
    device.SendToHost(MakeIndication(address, 0, 0, iMsgRxBreakStop, device.Timestamp()));
}

std::optional<cWireFrame> cSerialEngine::Ioctl(const sFrameHeader& request, sEndpointState&, std::uint32_t code,
                                               const cByteReader& payload) {
    if (m_family != eFamily::GmUart || code != eIoctlBecomeMaster) return std::nullopt;
    const auto become = sIoctlBecomeMaster::Read(payload);
    if (!become) return StatusResponse(request, eInvalidMsg, "become master needs a poll id byte");
    if (!m_bus) return StatusResponse(request, eFailed, "no GM UART line on the channel's pins");
    m_bus->SetDeviceMaster(true, become->argument);
    return StatusResponse(request, eSuccess);
}

}  // namespace kxsim
