// The few system services the simulator needs outside its transports.
// Implemented in transport/posix and transport/win32.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace kxsim {

class cTransport;

std::uint32_t CurrentProcessId();

// The transport a host opens as it would a real device: on Linux a pty
// behind the stable symlink <folder>/<serial>.tty, on Windows the
// single-instance named pipe \\.\pipe\kxsim-<serial>. `serial` must be a
// valid serial (IsValidSerial).
std::unique_ptr<cTransport> MakeSystemTransport(const std::string& serial, const std::string& folder);

// The endpoint path MakeSystemTransport serves for a serial.
std::string SystemEndpointPath(const std::string& serial, const std::string& folder);

}  // namespace kxsim
