// The device session: one per device that the library has opened or is
// probing. Owns the link to the device and the response FIFO, hands out
// transaction identifiers, sends requests and matches their responses, and
// carries the connection status that every API call checks.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace kx {

enum class eConnectionStatus : std::uint32_t {
    DEVICE_NOT_CONNECTED = 0,
    DEVICE_CONNECTED = 1,
    DEVICE_CONNECTION_BROKEN = 2,
};

class cPassThruState {
public:
    cPassThruState(std::wstring deviceName, std::uint32_t deviceId);
    virtual ~cPassThruState();

    cPassThruState(const cPassThruState&) = delete;
    cPassThruState& operator=(const cPassThruState&) = delete;

    std::uint32_t DeviceID() const { return m_deviceId; }
    const std::wstring& DeviceName() const { return m_deviceName; }

    eConnectionStatus ConnectionStatus() const { return m_status.load(); }
    void SetConnectionStatus(eConnectionStatus status) { m_status.store(status); }

    // Marks the connection broken and wakes every thread that waits on this
    // device. Idempotent; a broken session stays broken until it is closed.
    void MarkConnectionBroken();

    // Writes the session's state to the debug log.
    void DumpState() const;

private:
    std::wstring m_deviceName;
    std::uint32_t m_deviceId;
    std::atomic<eConnectionStatus> m_status{eConnectionStatus::DEVICE_NOT_CONNECTED};
};

}  // namespace kx
