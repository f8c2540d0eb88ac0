// One way of making a simulated device findable by hosts: an announcement
// file in the simulator folder, or (Windows) an entry in the system's USB
// device registry with a device interface that leads to the endpoint.
//
// The device's runner calls Present when the device's endpoint exists and
// Withdraw when the device leaves the bus (it answered a reset, was
// unplugged, or the simulator stops). Both may be called while the runner
// holds its lock and with the transport's thread waiting: neither blocks on
// a host. A presentation carries requests out in the order given.
#pragma once

#include <chrono>
#include <string>

namespace kxsim {

struct sPresentedDevice {
    std::string serial;      // 16 characters (IsValidSerial)
    std::string instanceId;  // USB\VID_3A7C&PID_0432\<serial>
    std::string endpoint;    // what a host opens
};

class iDevicePresentation {
public:
    virtual ~iDevicePresentation() = default;
    virtual void Present(const sPresentedDevice& device) = 0;
    virtual void Withdraw(const std::string& serial) = 0;
    // Waits until every request for `serial` so far has been carried out
    // and the device is shown; false when `deadline` came first or the last
    // request could not be carried out.
    virtual bool WaitShown(const std::string& serial, std::chrono::steady_clock::time_point deadline) = 0;
};

}  // namespace kxsim
