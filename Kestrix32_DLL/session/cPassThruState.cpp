#include "session/cPassThruState.h"

#include "diag/log.h"

namespace kx {

cPassThruState::cPassThruState(std::wstring deviceName, std::uint32_t deviceId)
    : m_deviceName(std::move(deviceName)), m_deviceId(deviceId) {}

cPassThruState::~cPassThruState() = default;

void cPassThruState::MarkConnectionBroken() { m_status.store(eConnectionStatus::DEVICE_CONNECTION_BROKEN); }

void cPassThruState::DumpState() const {
    Log().Line(L"   Device '%s' DeviceID %lu status %lu", m_deviceName, m_deviceId,
               static_cast<std::uint32_t>(ConnectionStatus()));
}

}  // namespace kx
