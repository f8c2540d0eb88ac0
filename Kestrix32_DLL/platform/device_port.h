// Device port service: the open file through which the library talks to one
// device (its USB interface, or the endpoint of a simulated device).
//
// Windows: a device instance identifier ("USB\VID_3A7C&PID_0432\...") is
// looked up among the present interfaces of the driver's interface class and
// the device path found there is opened; a name that is already a path
// ("\\.\pipe\kxsim-<serial>", "\\?\usb#...") is opened as it stands. The
// file is opened for reading and writing, without sharing (a second open of
// the same device fails while the first is open), for overlapped I/O.
// Linux: the name is the path of the device's tty (or of a simulator's pty);
// it is opened exclusively (TIOCEXCL, and a non-blocking flock because root
// ignores TIOCEXCL) and, when it is a tty, switched to raw mode.
//
// Contract of a port:
// - Read and Write may run at the same time on two threads (one of each);
//   Close may run on any thread at any time, more than once.
// - Read blocks until at least one byte is there and returns the count
//   (1..capacity, at most 8192 per call); Write blocks until every byte has
//   been handed to the system and returns `size`.
// - Both return 0 when Close ended the wait, and 0 at once when Close came
//   first; -1 when the device failed or went away (unplugged, the simulator
//   ended). A failure has been written to the debug log with the system's
//   error text; no system error code leaves this service.
// - Close abandons the pending operations and releases the device (the
//   handle is closed once no operation runs on it any more, so the device
//   can be opened again). The destructor closes too; no operation may run
//   when it is called.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace kx::platform {

class cDevicePort {
public:
    // Read sizes above this are cut to it.
    static constexpr std::size_t kMaxRead = 8192;

    virtual ~cDevicePort() = default;
    virtual int Read(std::uint8_t* buffer, std::size_t capacity) = 0;
    virtual int Write(const std::uint8_t* data, std::size_t size) = 0;
    virtual void Close() = 0;
};

struct sPortOpenResult {
    // Null when the device could not be opened.
    std::shared_ptr<cDevicePort> port;
    // The path that was opened (or tried); the name itself when the lookup
    // found no interface.
    std::wstring path;
    // The system's text for the failure; empty on success.
    std::wstring error;
};

// Opens the device `name`. Never throws for a device that is missing or in
// use: the result says so.
sPortOpenResult OpenDevicePort(const std::wstring& name);

}  // namespace kx::platform
