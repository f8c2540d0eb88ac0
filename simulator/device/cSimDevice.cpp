#include "device/cSimDevice.h"

#include <algorithm>
#include <functional>

#include "device/image_header.h"
#include "ecu/vehicle.h"
#include "link/slp_line_discipline.h"
#include "session/vexa_payloads.h"

namespace kxsim {

using namespace kx::vexa;

const char* UsbStateName(eUsbState state) {
    switch (state) {
        case eUsbState::Present: return "present";
        case eUsbState::Leaving: return "leaving";
        case eUsbState::Absent: return "absent";
    }
    return "?";
}

// Hands the frames the line discipline recovers to the device.
class cSimDevice::cSlpSink final : public kx::slp_frame_sink {
public:
    explicit cSlpSink(cSimDevice& device) : m_device(device) {}
    bool slp_connected() const override { return true; }
    void slp_deliver(const std::uint8_t* frame, std::size_t length) override { m_device.OnFrame(frame, length); }

private:
    cSimDevice& m_device;
};

// The initialisers read m_config, not config, which has already been moved from; m_config
// therefore has to stay the first member declared. m_buses likewise precedes m_vehicle, which is
// built on it.
cSimDevice::cSimDevice(sDeviceConfig config, const iClock& clock)
    : m_config(std::move(config)),
      m_clock(clock),
      m_sink(std::make_unique<cSlpSink>(*this)),
      m_slp(std::make_unique<kx::slp_line_discipline>(*m_sink)),
      m_boards(m_config.boards),
      m_vehiclePower(m_config.vehiclePower),
      m_nonVolatile(m_config.nonVolatile),
      m_buses(m_config.vehicle.buses, *this),
      m_vehicle(std::make_unique<cVehicle>(m_config.vehicle, m_buses, static_cast<iBusContext&>(*this))),
      m_channels(*this, m_buses, m_pins),
      m_writeFaults(m_config.writeFaults),
      m_perFrameOutbound(m_config.perFrameOutboundResponses),
      m_periodicIndications(m_config.periodicIndications) {
    for (const sFaultRule& rule : m_config.faults) AddFault(rule);
}

cSimDevice::~cSimDevice() {
    // Nothing is reported while the device is taken apart; channels cancel
    // their timers in the scheduler, so they go first.
    m_trace = nullptr;
    m_channels.CloseAll();
    m_vehicle.reset();
}

// Any status of board 1 other than firmware counts as bootloader, an unknown one included.
bool cSimDevice::InBootloader() const { return m_boards[0].status != BOARDSTATUS_FIRMWARE; }

std::uint32_t cSimDevice::NewHandle() {
    // Handle 0 is skipped when the counter wraps: after 0xFFFFFFFF the increment gives 0, and the
    // second one makes it 1.
    if (++m_lastHandle == 0) ++m_lastHandle;
    return m_lastHandle;
}

void cSimDevice::Note(const std::string& text) {
    if (!m_trace) return;
    sTraceEvent e;
    e.kind = eTraceKind::Note;
    e.micros = Now();
    e.note = text;
    m_trace(e);
}

void cSimDevice::TraceBus(const cBus& bus, const sBusLogEntry& entry) {
    if (!m_trace) return;
    sTraceEvent e;
    e.kind = eTraceKind::Bus;
    // The entry's own time is used, not Now(), so the event agrees with the bus log.
    e.micros = entry.micros;
    e.note = DescribeBusEntry(bus, entry);
    m_trace(e);
}

void cSimDevice::Trace(eTraceKind kind, const std::uint8_t* frame, std::size_t length) {
    if (!m_trace) return;
    sTraceEvent e;
    e.kind = kind;
    e.micros = Now();
    e.frame.assign(frame, frame + length);
    m_trace(e);
}

// ---- The link ------------------------------------------------------------

void cSimDevice::HostOpened() {
    if (m_usb != eUsbState::Present || m_hostOpen) return;
    m_hostOpen = true;
    Note("host opened the device");
}

void cSimDevice::HostClosed() {
    if (!m_hostOpen) return;
    m_hostOpen = false;
    m_deferredFaults.clear();  // a later host's requests are not those it waited for
    Note("host closed the device");
    if (m_usb == eUsbState::Leaving) Depart();
}

void cSimDevice::Receive(const std::uint8_t* bytes, std::size_t n) {
    if (m_usb != eUsbState::Present || n == 0) return;
    m_slp->receive(bytes, n);
    const std::uint32_t skipped = m_slp->out_of_sync();
    if (skipped != m_slpOutOfSyncSeen) {
        // out_of_sync() is a running total, so only the growth is added: with 5 seen before and 12
        // now, 7 bytes are counted and noted.
        const std::uint32_t now = skipped - m_slpOutOfSyncSeen;
        m_stats.outOfSync += now;
        m_slpOutOfSyncSeen = skipped;
        Note("skipped " + std::to_string(now) + " bytes looking for a packet header");
    }
}

void cSimDevice::RestartLink() {
    m_slp = std::make_unique<kx::slp_line_discipline>(*m_sink);
    // The new line discipline counts from zero, so the remembered total has to restart with it or
    // the next difference would be wrong.
    m_slpOutOfSyncSeen = 0;
}

// While an action runs, Now() gives its due time, so traces and timestamps keep the scheduled time
// even if Advance is called late.
void cSimDevice::Advance() { m_scheduler.RunDue(Now()); }

std::vector<std::vector<std::uint8_t>> cSimDevice::TakeOutput() {
    std::vector<std::vector<std::uint8_t>> out;
    out.swap(m_output);
    // Fullness is read before the count is cleared, since LinkFull() depends on it. The channels
    // are told last, when m_output is empty and the count is 0, so what they send in response is
    // kept for the next call.
    const bool wasFull = LinkFull();
    m_outputBytes = 0;
    if (wasFull) m_channels.LinkDrained();
    return out;
}

void cSimDevice::SendPacket(const std::uint8_t* frame, std::size_t length) {
    std::vector<std::uint8_t> packet(kx::kSlpHeaderSize + length);
    kx::slp_put_header(packet.data(), static_cast<std::uint16_t>(length));
    std::copy(frame, frame + length, packet.begin() + kx::kSlpHeaderSize);
    m_outputBytes += packet.size();
    if (m_splitOutput == 0 || packet.size() <= m_splitOutput) {
        m_output.push_back(std::move(packet));
        return;
    }
    // The last chunk takes what is left: a packet of 10 bytes split at 4 goes out as 4, 4 and 2.
    for (std::size_t at = 0; at < packet.size(); at += m_splitOutput) {
        const std::size_t n = std::min(m_splitOutput, packet.size() - at);
        m_output.emplace_back(packet.begin() + static_cast<long>(at), packet.begin() + static_cast<long>(at + n));
    }
}

void cSimDevice::SendToHost(const cWireFrame& frame) {
    if (m_usb != eUsbState::Present || !m_hostOpen || frame.Size() == 0 || frame.Size() > kMaxFrameSize) {
        ++m_stats.droppedOut;
        return;
    }
    if (!m_deferredFaults.empty() && frame.Size() >= kHeaderSize) {
        const sFrameHeader h = frame.Header();
        for (auto it = m_deferredFaults.begin(); it != m_deferredFaults.end(); ++it) {
            if (it->source != h.src || it->command != h.command || it->majTid != h.majTid) continue;
            const sFaultRule rule = it->rule;
            m_deferredFaults.erase(it);
            Deliver(&rule, frame);
            return;
        }
    }
    ++m_stats.framesOut;
    Trace(eTraceKind::ToHost, frame.Data(), frame.Size());
    SendPacket(frame.Data(), frame.Size());
}

iEcu* cSimDevice::Ecu(const std::string& name) { return m_vehicle->Ecu(name); }

}  // namespace kxsim
