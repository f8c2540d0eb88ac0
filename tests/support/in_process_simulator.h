// A test's own settings root and a simulator whose devices run in this
// process, installed as the library's device catalog: the exports, the
// discovery, the sessions and the reflash of the library linked into the
// test reach the simulated devices without any system endpoint. The fast
// rig for big case tables; cSystemSimulator keeps a representative subset
// on the pty / named pipe. Test support only.
//
//   kxtest::cInProcessSimulator rig("kxip", {device});
//   PassThruOpen(nullptr, &id);
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "host/in_process_catalog.h"
#include "host/simulator.h"
#include "platform/device_catalog.h"
#include "scratch_folder.h"
#include "test_settings.h"

namespace kxtest {

class cInProcessSimulator {
public:
    cInProcessSimulator(const std::string& prefix, std::vector<kxsim::sDeviceConfig> devices,
                        kxsim::tDeviceTraceSink trace = {})
        : m_root(prefix), m_settings(m_root.Path()) {
        kxsim::sScenario scenario;
        scenario.devices = std::move(devices);
        kxsim::sSimulatorOptions options;
        options.transport = kxsim::eTransportKind::InProcess;
        options.trace = std::move(trace);
        m_sim = std::make_unique<kxsim::cSimulator>(scenario, options);
        m_catalog = std::make_shared<kxsim::cInProcessCatalog>(*m_sim);
        m_previous = kx::platform::InstallDeviceCatalog(m_catalog);
    }
    ~cInProcessSimulator() {
        kx::platform::InstallDeviceCatalog(m_previous);
        m_sim.reset();
    }
    cInProcessSimulator(const cInProcessSimulator&) = delete;
    cInProcessSimulator& operator=(const cInProcessSimulator&) = delete;

    kxsim::cDeviceHost& Sim(std::size_t i = 0) { return m_sim->Device(i); }
    cTestSettings& Settings() { return m_settings; }
    // The catalog it installed (a test may install one of its own over it).
    const std::shared_ptr<kx::platform::iDeviceCatalog>& Catalog() const { return m_catalog; }

private:
    cScratchFolder m_root;
    cTestSettings m_settings;
    std::unique_ptr<kxsim::cSimulator> m_sim;
    std::shared_ptr<kx::platform::iDeviceCatalog> m_catalog;
    std::shared_ptr<kx::platform::iDeviceCatalog> m_previous;
};

}  // namespace kxtest
