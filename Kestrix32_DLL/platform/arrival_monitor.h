// Device arrival service: waits for one device to come back after it has
// left (after a reset, a board restarts and its USB device enumerates anew).
//
// Windows: CMonitorWindow, a hidden top-level window registered for the
// device notifications of the driver's interface class; its modal loop
// ends when WM_DEVICECHANGE reports the arrival of an interface whose
// device has the target instance ID (the ID is read from the interface
// path where the system cannot tell it); it also polls the presence of
// announced simulated devices, whose arrival is their announcement written
// anew and sends no notification. Linux: a watcher that polls the device
// catalog's presence list, real and announced devices alike. The arrival is
// logged as "   Device '%s' arrived (WM_DEVICECHANGE)" or "... (announced
// again)" on Windows.
//
// An arrival is the target appearing after the monitor was created: a
// device that is present at creation counts only once it has left, or
// has been announced anew, since then.
//
// Threads: create, wait and destroy on one thread (on Windows the window
// receives its notifications on that thread while the wait runs).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace kx::platform {

class cArrivalMonitor {
public:
    virtual ~cArrivalMonitor() = default;
    // Runs until the target has arrived (true) or `timeoutMs` milliseconds
    // have passed (false). An arrival since creation counts.
    virtual bool WaitForArrival(std::uint32_t timeoutMs) = 0;
};

// Starts watching for `instanceId` (compared exactly, case included).
// Never null: a monitor whose window could not be made still polls.
std::unique_ptr<cArrivalMonitor> CreateArrivalMonitor(const std::wstring& instanceId);

}  // namespace kx::platform
