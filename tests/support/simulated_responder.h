// The simulated device's model behind a cScriptedDevice: every request is
// answered as kxsim's device answers it, with kxsim's faults, and a test may
// take the answer the device would send in order to reshape it. The model's
// clock stands still (nothing timed happens). Test support only.
//
//   cSimulatedResponder model;
//   device.SetResponder(model.Responder());
//   model.Control([](kxsim::cSimDevice& d) { d.AddFault(rule); });
#pragma once

#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "device/cSimDevice.h"
#include "device/device_config.h"
#include "device/sim_clock.h"
#include "firmware/carried_images.h"
#include "scripted_device.h"

namespace kxtest {

class cSimulatedResponder {
public:
    explicit cSimulatedResponder(kxsim::sDeviceConfig config = Healthy()) : m_device(std::move(config), m_clock) {
        m_device.HostOpened();
    }

    // The healthy device, carrying the library's own images.
    static kxsim::sDeviceConfig Healthy() {
        return kxsim::HealthyDevice("SIMRAXO010001230", kx::firmware::kCarriedBootloaderCrc,
                                    kx::firmware::kCarriedFirmwareCrc);
    }

    // Answers each request through the scripted device.
    cScriptedDevice::tResponder Responder() {
        return [this](const kx::vexa::cWireFrame& request, cScriptedDevice& device) {
            for (const Bytes& packet : Exchange(request)) device.SendBytes(packet);
        };
    }
    // The frame the device answers `request` with; none when it holds it back.
    std::optional<kx::vexa::cWireFrame> Answer(const kx::vexa::cWireFrame& request) {
        const std::vector<Bytes> packets = Exchange(request);
        if (packets.empty() || packets.front().size() <= kx::kSlpHeaderSize) return std::nullopt;
        const Bytes& packet = packets.front();
        return kx::vexa::cWireFrame::FromBytes(
            kx::vexa::cByteSpan(packet.data() + kx::kSlpHeaderSize, packet.size() - kx::kSlpHeaderSize));
    }
    // Runs `f` on the model, alone.
    template <class F>
    void Control(F&& f) {
        std::lock_guard<std::mutex> guard(m_lock);
        f(m_device);
    }
    // Runs `f` on the model, then sends what it made the device say (released
    // answers, injected frames) through `device`. Returns whether the device
    // is still on the bus.
    template <class F>
    bool Control(cScriptedDevice& device, F&& f) {
        std::vector<Bytes> packets;
        bool present = false;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            f(m_device);
            packets = m_device.TakeOutput();
            present = m_device.UsbState() == kxsim::eUsbState::Present;
        }
        for (const Bytes& packet : packets) device.SendBytes(packet);
        return present;
    }
    // Sends every answer a fault held back through `device`, in order.
    void ReleaseWithheld(cScriptedDevice& device) {
        Control(device, [](kxsim::cSimDevice& d) { d.ReleaseWithheld(); });
    }

private:
    std::vector<Bytes> Exchange(const kx::vexa::cWireFrame& request) {
        const Bytes packet = SlpPacket(request);
        std::lock_guard<std::mutex> guard(m_lock);
        m_device.Receive(packet.data(), packet.size());
        return m_device.TakeOutput();
    }

    std::mutex m_lock;
    kxsim::cManualClock m_clock;
    kxsim::cSimDevice m_device;
};

}  // namespace kxtest
