// Runs one simulated device: the model, a transport, a clock and a timer
// thread, with the presentations (an announcement file, an entry in the
// system's USB device registry) that let hosts find it. Thread-safe: the transport's threads, the timer thread and any caller
// of Control take turns on the model under one lock.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "device/cSimDevice.h"
#include "device/sim_clock.h"
#include "host/presentation.h"
#include "transport/transport.h"

namespace kxsim {

// Trace events of a device, with its serial.
using tDeviceTraceSink = std::function<void(const std::string& serial, const sTraceEvent& event)>;

class cDeviceHost final : private iHostEvents {
public:
    // `clock` and the presentations (none: hosts find the device only
    // through its transport) outlive the host.
    cDeviceHost(sDeviceConfig config, std::unique_ptr<cTransport> transport, const iClock& clock,
                std::vector<iDevicePresentation*> presentations, tDeviceTraceSink trace = nullptr);
    ~cDeviceHost();
    cDeviceHost(const cDeviceHost&) = delete;
    cDeviceHost& operator=(const cDeviceHost&) = delete;

    // Puts the device on the bus and starts its threads; Stop takes it off
    // and joins them (the destructor stops too).
    void Start();
    void Stop();

    const std::string& Serial() const { return m_serial; }
    const std::string& InstanceId() const { return m_instanceId; }
    std::string DisplayName() const { return m_displayName; }
    // What a host opens (empty for the in-process pair).
    std::string Endpoint() const { return m_transport->Endpoint(); }
    cTransport& Transport() { return *m_transport; }

    // Runs `f(device)` under the device's lock, then sends what it produced
    // and carries out presence changes. For faults, injections, inspection.
    template <class F>
    auto Control(F&& f) -> std::invoke_result_t<F, cSimDevice&> {
        std::unique_lock<std::mutex> lock(m_mutex);
        if constexpr (std::is_void_v<std::invoke_result_t<F, cSimDevice&>>) {
            f(*m_device);
            PumpLocked();
            m_wake.notify_all();
        } else {
            auto result = f(*m_device);
            PumpLocked();
            m_wake.notify_all();
            return result;
        }
    }

    // Waits until `pred(device)` holds (checked whenever the device changes,
    // at least every 10 ms); false when `timeoutMs` passed first.
    bool WaitFor(const std::function<bool(const cSimDevice&)>& pred, std::uint32_t timeoutMs);

    // Waits until every presentation shows the device (its endpoint is up
    // and hosts can find it); false when `timeoutMs` passed first.
    bool WaitPresented(std::uint32_t timeoutMs);

    // Wakes the timer thread, for a clock that moves by hand.
    void Kick();

private:
    void HostOpened() override;
    void HostBytes(const std::uint8_t* data, std::size_t size) override;
    void HostClosed() override;
    void EndpointUp() override;
    void EndpointDown() override;

    void PumpLocked();
    void TimerLoop();
    void Withdraw();

    const std::string m_serial;
    const std::string m_instanceId;
    const std::string m_displayName;
    std::unique_ptr<cTransport> m_transport;
    const iClock& m_clock;
    const std::vector<iDevicePresentation*> m_presentations;

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::unique_ptr<cSimDevice> m_device;
    bool m_running = false;
    bool m_transportPresent = false;
    std::uint64_t m_departuresSeen = 0;
    bool m_withdrawnWhileLeaving = false;
    std::thread m_timer;
};

}  // namespace kxsim
