// The simulator: the devices of a scenario, each running on its own
// transport. In-process for tests that link the library's device link
// directly; on the system's endpoints (a pty on Linux, a named pipe on
// Windows, announced in the simulator folder and, on Windows when asked,
// registered as USB devices) for tests, demos and users that go through
// the library's real device catalog and byte stream.
//
//   kxsim::cSimulator sim(kxsim::DefaultScenario());
//   std::unique_ptr<kx::cByteStream> stream = sim.Open(0);   // the host end of device 0
//   sim.Device(0).Control([](kxsim::cSimDevice& d) { d.SetVehiclePower(false); });
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "device/sim_clock.h"
#include "host/device_host.h"
#include "host/presentation.h"
#include "link/cByteStream.h"
#include "scenario/scenario.h"

namespace kxsim {

class cAnnouncer;

enum class eTransportKind {
    InProcess,  // cInProcessPair: reach a device with cSimulator::Open
    System,     // pty (Linux) or named pipe (Windows), announced for the library's catalog
};

struct sSimulatorOptions {
    eTransportKind transport = eTransportKind::InProcess;
    // The announcement folder for System transports; the platform's
    // SimulatorFolder() when not given. It is created private to the user.
    std::optional<std::string> folder;
    // How System devices are found: announcement files in the folder, and
    // (Windows only) the system's USB device registry, where each device is
    // registered with the driver's interface, whose path leads to its pipe,
    // and its arrival and removal are broadcast as WM_DEVICECHANGE.
    bool announce = true;
    bool usbRegistry = false;
    tDeviceTraceSink trace;
    // The devices' clock; a steady clock of the simulator's own when null.
    const iClock* clock = nullptr;
};

class cSimulator {
public:
    // Builds and starts every device of the scenario. Throws
    // std::runtime_error when the announcement folder cannot be used, or
    // the USB device registry was asked for on a system without one.
    explicit cSimulator(const sScenario& scenario, sSimulatorOptions options = sSimulatorOptions());
    ~cSimulator();
    cSimulator(const cSimulator&) = delete;
    cSimulator& operator=(const cSimulator&) = delete;

    std::size_t Size() const { return m_devices.size(); }
    cDeviceHost& Device(std::size_t index) { return *m_devices.at(index); }
    cDeviceHost* Find(const std::string& serial);
    eTransportKind TransportKind() const { return m_kind; }
    // The folder of System devices' announcements (written only when
    // announcing) and pty links; empty for in-process devices.
    std::string Folder() const;
    bool InUsbRegistry() const { return m_usbRegistry != nullptr; }

    // A new host end of an in-process device, as opening a real device
    // would give: null while another host end is open, while the device is
    // away from the bus, or when the devices run on System transports.
    std::unique_ptr<kx::cByteStream> Open(std::size_t index = 0);

    // Stops every device (the destructor does too).
    void Stop();

private:
    eTransportKind m_kind;
    std::unique_ptr<cSteadyClock> m_ownClock;
    std::unique_ptr<cAnnouncer> m_announcer;
    std::unique_ptr<iDevicePresentation> m_usbRegistry;
    std::vector<std::unique_ptr<cDeviceHost>> m_devices;
};

}  // namespace kxsim
