// The in-process devices of a simulator, served to the pass-thru library of
// the same process as its device catalog: installed with
// kx::platform::InstallDeviceCatalog, it lets a program call the library's
// exports against simulated devices without a pty or a named pipe, while
// the library runs its own discovery, session, link and reflash code.
//
//   kxsim::cSimulator sim(scenario);   // in-process transports
//   auto previous = kx::platform::InstallDeviceCatalog(std::make_shared<kxsim::cInProcessCatalog>(sim));
//   ... PassThruOpen, PassThruReadDetails, ...
//   kx::platform::InstallDeviceCatalog(previous);
//
// A device is listed while it is on the bus; its arrival text changes with
// each return (after a reset or a replug); it is in use while a host end is
// open. Its path is "kxsim:<serial>". The simulator must outlive the
// catalog's installation; ports already open keep working until the device
// stops.
#pragma once

#include "host/simulator.h"
#include "platform/device_catalog.h"

namespace kxsim {

class cInProcessCatalog final : public kx::platform::iDeviceCatalog {
public:
    explicit cInProcessCatalog(cSimulator& simulator) : m_simulator(simulator) {}

    std::vector<kx::platform::sCatalogDevice> ListPresentDevices() override;
    std::optional<std::wstring> FindDevicePath(const std::wstring& instanceId) override;
    std::vector<kx::platform::sDevicePresence> ListDevicePresence() override;
    kx::platform::sPortOpenResult OpenDevicePort(const std::wstring& name) override;

private:
    cSimulator& m_simulator;
};

}  // namespace kxsim
