// A test's own settings root and a simulator whose devices run on the
// system's endpoints (a pty on Linux, a named pipe on Windows), announced
// in the folder those settings name (Linux) or registered in the USB device
// registry with their announcements hidden from the library (Windows): what tests need that reach simulated
// devices through the library's real catalog and byte stream. Test support
// only.
//
//   kxtest::cSystemSimulator rig("kxoc");
//   ASSERT_TRUE(rig.Start({device}));          // every device announced
//   rig.Sim(0).Control([](kxsim::cSimDevice& d) { d.Unplug(); });
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "eventually.h"
#include "host/simulator.h"
#include "scratch_folder.h"
#include "test_settings.h"

namespace kxtest {

class cSystemSimulator {
public:
    explicit cSystemSimulator(const std::string& prefix) : m_root(prefix), m_settings(m_root.Path()) {}
    ~cSystemSimulator() { m_sim.reset(); }
    cSystemSimulator(const cSystemSimulator&) = delete;
    cSystemSimulator& operator=(const cSystemSimulator&) = delete;

    // Starts the devices (a running simulator is stopped first) and waits
    // for each one's announcement; false when one did not appear.
    [[nodiscard]] bool Start(std::vector<kxsim::sDeviceConfig> devices, kxsim::tDeviceTraceSink trace = {}) {
        m_sim.reset();
        kxsim::sScenario scenario;
        scenario.devices = std::move(devices);
        kxsim::sSimulatorOptions options;
        options.transport = kxsim::eTransportKind::System;
        options.folder = m_settings.Folder().string();
#if defined(_WIN32)
        // Found through the USB device registry alone, as a real device is:
        // the announcements stay hidden from the library.
        options.announce = false;
        options.usbRegistry = true;
#endif
        options.trace = std::move(trace);
        m_sim = std::make_unique<kxsim::cSimulator>(scenario, options);
        for (std::size_t i = 0; i < m_sim->Size(); ++i)
            if (!Announced(i)) return false;
        return true;
    }
    // Waits until device `i` can be found (again, after a replug): announced,
    // or on Windows in the USB device registry.
    [[nodiscard]] bool Announced(std::size_t i) { return m_sim->Device(i).WaitPresented(10000); }
    void Stop() { m_sim.reset(); }

    bool Running() const { return m_sim != nullptr; }
    kxsim::cSimulator& Simulator() { return *m_sim; }
    kxsim::cDeviceHost& Sim(std::size_t i = 0) { return m_sim->Device(i); }
    cTestSettings& Settings() { return m_settings; }
    const std::filesystem::path& Root() const { return m_root.Path(); }

private:
    cScratchFolder m_root;
    cTestSettings m_settings;
    std::unique_ptr<kxsim::cSimulator> m_sim;
};

}  // namespace kxtest
