// A host's raw view of a simulated device's system endpoint (a pty path, a
// named pipe): opened exclusively, exactly as a host opens a real device,
// with reads that can time out. Scripted clients (tests, `kxsim probe`) talk
// SLP over it without the library. Implemented in transport/posix and
// transport/win32.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace kxsim {

class cRawEndpoint {
public:
    virtual ~cRawEndpoint() = default;
    // Bytes read (1..capacity), 0 when `timeoutMs` passed with nothing, -1
    // when the device is gone.
    virtual int Read(std::uint8_t* buffer, std::size_t capacity, std::uint32_t timeoutMs) = 0;
    // False when the device is gone.
    virtual bool Write(const std::uint8_t* data, std::size_t size) = 0;
};

// Opens `path` for exclusive use; null with `error` set when it cannot be
// opened (missing, or in use by another host).
std::unique_ptr<cRawEndpoint> OpenRawEndpoint(const std::string& path, std::string* error = nullptr);

}  // namespace kxsim
