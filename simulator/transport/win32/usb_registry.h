// Simulated devices in the system's USB device registry, so that a host
// finds and opens them exactly as it does a real Kestrix: through the
// present interfaces of the driver's interface class, the interface's
// device path, and WM_DEVICECHANGE for arrival and removal.
//
// Presenting a device registers the device USB\VID_3A7C&PID_0432\<serial>
// (class USB, its hardware ID, a description that marks it as simulated)
// with one interface of the driver's class, makes the interface's path
// lead to the device's named pipe (an object-namespace symbolic link held
// while the device is shown, so it vanishes with the simulator's process),
// marks the interface linked, and broadcasts DBT_DEVICEARRIVAL.
// Withdrawing undoes it in the order a departing device does: no longer
// linked, the path leads nowhere, DBT_DEVICEREMOVECOMPLETE is broadcast,
// then the registration is removed. A registration of the same instance ID
// left by a simulator that did not end cleanly is removed first.
//
// Registering devices needs the rights to change the machine's device
// registry (an administrator, or a wine prefix). One worker thread carries
// the requests out in order, so a broadcast that waits for a busy window
// never holds up the device or its pipe.
#pragma once

#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/presentation.h"

namespace kxsim {

class cUsbRegistryPresentation final : public iDevicePresentation {
public:
    cUsbRegistryPresentation();
    // Withdraws every device still shown.
    ~cUsbRegistryPresentation() override;

    void Present(const sPresentedDevice& device) override;
    void Withdraw(const std::string& serial) override;
    bool WaitShown(const std::string& serial, std::chrono::steady_clock::time_point deadline) override;

private:
    struct sRegistered;
    struct sRequest {
        bool present;
        sPresentedDevice device;
    };
    void Loop();

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<sRequest> m_requests;
    std::map<std::string, int> m_pending;  // requests not yet carried out, by serial
    std::map<std::string, bool> m_shown;
    bool m_stopping = false;
    // Owned by the worker thread.
    std::map<std::string, std::unique_ptr<sRegistered>> m_registered;
    std::thread m_worker;
};

// A simulated device that the USB device registry holds.
struct sRegisteredSimDevice {
    std::string instanceId;
    std::string path;  // its interface's device path
    // Its simulator is still running (its interface path leads somewhere).
    bool live = false;
};

// Every simulated device in the registry; with `removeStale`, those whose
// simulator has gone are removed (and still listed, as not live).
std::vector<sRegisteredSimDevice> RegisteredSimDevices(bool removeStale);

}  // namespace kxsim
