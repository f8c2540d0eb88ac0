// The byte stream to one Kestrix over its USB interface (or to a simulated
// device's endpoint, which the platform opens by the same code).
//
// Reads return up to 8192 bytes at a time; a write hands all its bytes to the
// system in one call. Results: the count (more than 0) on success, -1 when the
// device failed or went away (or the stream was never opened), 0 when Stop
// ended the wait or came first.
//
// Threads: the link's reader thread reads, application threads write, any
// thread may stop. One read and one write may be pending at the same time;
// the stream's lock is held only while an operation takes the open port and
// while the port is swapped or closed, never during a wait.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "link/cDeviceStream.h"
#include "platform/lock.h"

namespace kx {

namespace platform {
class cDevicePort;
}

class cHardwareStream : public cDeviceStream, private Lock {
public:
    // `session` is named by the errors the stream raises (may be null).
    explicit cHardwareStream(cPassThruState* session = nullptr);
    // Stops an open stream and releases the device.
    ~cHardwareStream() override;

    // Opens the device by its instance identifier or path (platform/device_port.h).
    // On an open stream: writes the warning line, closes the earlier port and
    // opens the device again. A device that is missing or in use raises
    // vexaError ERR_FAILED "   !!Failed to open device at path '<path>'"
    // after logging the system's text.
    void Open(const std::wstring& name) override;

    int Read(std::uint8_t* buffer, std::size_t capacity) override;
    int Write(const std::uint8_t* data, std::size_t size) override;
    // If open: not open any more, pending operations return 0 and the device
    // is released. Idempotent.
    void Stop() override;

    // "  USB Serial port has seen:" and "    Total bytes: <TX> TX / <RX> RX".
    void Dump() const override;

    bool IsOpen() const { return m_open.load(); }
    std::uint32_t RxBytes() const { return m_rxBytes.load(std::memory_order_relaxed); }
    std::uint32_t TxBytes() const { return m_txBytes.load(std::memory_order_relaxed); }

private:
    // The open port; null after Stop or before the first Open, which
    // `everOpened` tells apart.
    std::shared_ptr<platform::cDevicePort> TakePort(bool& everOpened);

    std::shared_ptr<platform::cDevicePort> m_port;
    std::atomic<bool> m_open{false};
    bool m_everOpened = false;
    std::atomic<std::uint32_t> m_rxBytes{0};
    std::atomic<std::uint32_t> m_txBytes{0};
};

}  // namespace kx
