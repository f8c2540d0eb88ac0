/*
 * Drives one device model from several threads under m_mutex. Host events, Control calls and the
 * timer thread each change the model, then call PumpLocked, which sends its output and brings the
 * transport's presence in line with the USB state, and then wake whoever waits on m_wake. The
 * transport reports its endpoint coming and going, which is passed on to the presentations without
 * taking the lock.
 */
#include "host/device_host.h"

#include <chrono>


namespace kxsim {

// The three names are read from config before it is moved into the model; this relies on m_device
// being declared after them.
cDeviceHost::cDeviceHost(sDeviceConfig config, std::unique_ptr<cTransport> transport, const iClock& clock,
                         std::vector<iDevicePresentation*> presentations, tDeviceTraceSink trace)
    : m_serial(config.serial),
      m_instanceId(config.InstanceId()),
      m_displayName(config.DisplayName()),
      m_transport(std::move(transport)),
      m_clock(clock),
      m_presentations(std::move(presentations)),
      m_device(std::make_unique<cSimDevice>(std::move(config), clock)) {
    if (trace) {
        const std::string serial = m_serial;
        m_device->SetTraceSink([trace, serial](const sTraceEvent& e) { trace(serial, e); });
    }
}

cDeviceHost::~cDeviceHost() { Stop(); }

void cDeviceHost::Start() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_running) return;
        m_running = true;
        m_departuresSeen = m_device->Departures();
    }
    // Called without the lock, since the transport's events take it. m_running is already true,
    // because PumpLocked does nothing otherwise.
    m_transport->Start(*this);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        PumpLocked();
    }
    m_timer = std::thread([this] { TimerLoop(); });
}

void cDeviceHost::Stop() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_running) return;
        m_running = false;
        m_wake.notify_all();
    }
    // Joined without the lock: the timer thread needs it to see that m_running is false.
    if (m_timer.joinable()) m_timer.join();
    m_transport->Stop();
    Withdraw();
}

void cDeviceHost::Withdraw() {
    for (iDevicePresentation* p : m_presentations) p->Withdraw(m_serial);
}

// The caller holds m_mutex. While the transport is backlogged, output stays in the model for a
// later pump.
void cDeviceHost::PumpLocked() {
    if (!m_running) return;
    if (!m_transport->Backlogged())
        for (auto& chunk : m_device->TakeOutput()) m_transport->Send(std::move(chunk));
    // An unplug and replug between two pumps leaves the state looking unchanged, but the counter
    // has moved, say from 3 to 4. The transport is then set absent here and present again below,
    // so the host sees the break.
    const std::uint64_t departures = m_device->Departures();
    if (departures != m_departuresSeen && m_transportPresent) {
        m_transport->SetPresent(false);
        m_transportPresent = false;
    }
    m_departuresSeen = departures;
    // A device that has answered a reset is leaving: the host that reset it
    // keeps its handle until it closes it, but nobody may find the device any
    // more, so a catalog that looks now sees it gone and then arrive again.
    const bool leaving = m_device->UsbState() == eUsbState::Leaving;
    if (leaving != m_withdrawnWhileLeaving) {
        m_transport->AcceptNewHosts(!leaving);
        if (leaving) Withdraw();
    }
    m_withdrawnWhileLeaving = leaving;
    const bool wanted = m_device->UsbState() != eUsbState::Absent;
    if (wanted != m_transportPresent) {
        m_transport->SetPresent(wanted);
        m_transportPresent = wanted;
    }
}

void cDeviceHost::TimerLoop() {
    std::unique_lock<std::mutex> lock(m_mutex);
    while (m_running) {
        m_device->Advance();
        PumpLocked();
        m_wake.notify_all();
        // Sleep until the next due action by the device's clock, but look
        // again at least every 10 ms (a clock moved by hand, control calls).
        std::uint64_t waitUs = 10000;
        if (auto due = m_device->NextDueMicros()) {
            const std::uint64_t now = m_clock.NowMicros();
            // With now at 10000, a due time of 12500 waits 2500 and one of 60000 waits the full
            // 10000. The comparison comes first because the unsigned difference would wrap.
            waitUs = *due <= now ? 0 : std::min<std::uint64_t>(*due - now, waitUs);
        }
        if (waitUs != 0) m_wake.wait_for(lock, std::chrono::microseconds(waitUs));
    }
}

bool cDeviceHost::WaitFor(const std::function<bool(const cSimDevice&)>& pred, std::uint32_t timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::unique_lock<std::mutex> lock(m_mutex);
    // The condition is tested before the deadline, so a timeout of 0 still gets one look.
    while (!pred(*m_device)) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        m_wake.wait_for(lock, std::chrono::milliseconds(10));
    }
    return true;
}

void cDeviceHost::Kick() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_wake.notify_all();
}

void cDeviceHost::HostOpened() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_device->HostOpened();
    PumpLocked();
    m_wake.notify_all();
}

void cDeviceHost::HostBytes(const std::uint8_t* data, std::size_t size) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_device->Receive(data, size);
    // Lets actions already due run at once, so their output leaves in this pump and not on the
    // next timer round.
    m_device->Advance();
    PumpLocked();
    m_wake.notify_all();
}

void cDeviceHost::HostClosed() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_device->HostClosed();
    PumpLocked();
    m_wake.notify_all();
}

void cDeviceHost::EndpointUp() {
    const sPresentedDevice device{m_serial, m_instanceId, m_transport->Endpoint()};
    for (iDevicePresentation* p : m_presentations) p->Present(device);
}

void cDeviceHost::EndpointDown() { Withdraw(); }

bool cDeviceHost::WaitPresented(std::uint32_t timeoutMs) {
    // All presentations share one deadline, so the timeout bounds the total wait; with none, the
    // answer is true at once.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (iDevicePresentation* p : m_presentations)
        if (!p->WaitShown(m_serial, deadline)) return false;
    return true;
}

}  // namespace kxsim
