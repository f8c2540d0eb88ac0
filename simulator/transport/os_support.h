// The few system services the simulator needs outside its transports.
// Implemented in transport/posix and transport/win32.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace kxsim {

class cTransport;
class iDevicePresentation;

std::uint32_t CurrentProcessId();

// The transport a host opens as it would a real device: on Linux a pty
// behind the stable symlink <folder>/<serial>.tty, on Windows the
// single-instance named pipe \\.\pipe\kxsim-<serial>. `serial` must be a
// valid serial (IsValidSerial).
std::unique_ptr<cTransport> MakeSystemTransport(const std::string& serial, const std::string& folder);

// The endpoint path MakeSystemTransport serves for a serial.
std::string SystemEndpointPath(const std::string& serial, const std::string& folder);

// The presentation of System devices in the system's USB device registry
// (transport/win32/usb_registry.h); null, with the reason in `error`, on a
// system without one.
std::unique_ptr<iDevicePresentation> MakeUsbRegistryPresentation(std::string* error);

// Whether kxsim presents its devices in the USB device registry when not
// told: under wine, where a test prefix is the machine, not on Windows
// itself, where that needs an administrator and changes the machine.
bool UsbRegistryByDefault();

}  // namespace kxsim
