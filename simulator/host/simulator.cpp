/*
 * Builds the devices of a scenario, gives each a transport and the presentations that announce it,
 * and runs them until Stop. The constructor prepares the shared parts first (clock, USB registry,
 * announcer), because each device receives references or plain pointers to them. Stop halts the
 * devices before it releases the registry, so that their withdrawals can still be carried out.
 */
#include "host/simulator.h"

#include <stdexcept>

#include "host/announcer.h"
#include "host/presentation.h"
#include "platform/simulator_folder.h"
#include "transport/in_process_pair.h"
#include "transport/os_support.h"

namespace kxsim {

cSimulator::cSimulator(const sScenario& scenario, sSimulatorOptions options) : m_kind(options.transport) {
    const iClock* clock = options.clock;
    if (!clock) {
        // The devices get the clock by reference. m_ownClock is declared before m_devices, so it
        // is destroyed after them; a clock passed in the options must likewise outlive the
        // simulator.
        m_ownClock = std::make_unique<cSteadyClock>();
        clock = m_ownClock.get();
    }
    if (m_kind == eTransportKind::System && options.usbRegistry) {
        std::string error;
        m_usbRegistry = MakeUsbRegistryPresentation(&error);
        if (!m_usbRegistry) throw std::runtime_error(error);
    }
    if (m_kind == eTransportKind::System) {
        const std::filesystem::path folder =
            options.folder ? std::filesystem::path(*options.folder) : kx::platform::SimulatorFolder();
        if (!kx::platform::PrepareSimulatorFolder(folder))
            throw std::runtime_error("simulator folder " + folder.string() +
                                     " cannot be used (it must be a directory of this user that nobody else may write)");
        m_announcer = std::make_unique<cAnnouncer>(folder);
    }
    for (const sDeviceConfig& config : scenario.devices) {
        if (!IsValidSerial(config.serial)) throw std::runtime_error("invalid serial " + config.serial);
        std::unique_ptr<cTransport> transport;
        if (m_kind == eTransportKind::System) {
            transport = MakeSystemTransport(config.serial, Folder());
        } else {
            transport = std::make_unique<cInProcessPair>();
        }
        std::vector<iDevicePresentation*> presentations;
        if (m_announcer && options.announce) presentations.push_back(m_announcer.get());
        if (m_usbRegistry) presentations.push_back(m_usbRegistry.get());
        m_devices.push_back(
            std::make_unique<cDeviceHost>(config, std::move(transport), *clock, std::move(presentations), options.trace));
    }
    // Starts nothing until every device is built, so an invalid serial late in the list throws
    // before any device runs.
    for (auto& d : m_devices) d->Start();
}

cSimulator::~cSimulator() { Stop(); }

void cSimulator::Stop() {
    for (auto& d : m_devices) d->Stop();
    // Carries out the withdrawals before it goes: nothing stays registered.
    m_usbRegistry.reset();
}

cDeviceHost* cSimulator::Find(const std::string& serial) {
    for (auto& d : m_devices)
        if (d->Serial() == serial) return d.get();
    return nullptr;
}

std::string cSimulator::Folder() const { return m_announcer ? m_announcer->Folder().string() : std::string(); }

std::unique_ptr<kx::cByteStream> cSimulator::Open(std::size_t index) {
    // The kind check also makes the cast below valid: only InProcess devices were given a
    // cInProcessPair.
    if (m_kind != eTransportKind::InProcess || index >= m_devices.size()) return nullptr;
    return static_cast<cInProcessPair&>(m_devices[index]->Transport()).OpenHostEnd();
}

}  // namespace kxsim
