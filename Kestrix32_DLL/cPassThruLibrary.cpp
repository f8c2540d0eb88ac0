/*
 * Holds the single library object, created on the first call of Library(), and its teardown,
 * identifier counter and error text.
 */
#include "cPassThruLibrary.h"

#include "channels/cPassThruChannel.h"
#include "platform/library_thread.h"
#include "session/cPassThruState.h"
#include "session/cSessionOwner.h"

namespace kx {

namespace {
constexpr std::size_t kMaxErrorChars = 127;
}

cPassThruLibrary& Library() {
    static cPassThruLibrary library;
    return library;
}

cPassThruLibrary::cPassThruLibrary() : m_lastError(L"No Error") {}

cPassThruLibrary::~cPassThruLibrary() {
    // With the process exiting, the tables are abandoned. Otherwise channels go before devices,
    // because their endpoints hold references to the sessions.
    if (platform::ProcessExiting()) {
        m_channels.abandon();
        m_devices.abandon();
        return;
    }
    for (const auto& entry : m_channels.snapshot()) m_channels.erase(entry.first);
    for (const auto& entry : m_devices.snapshot()) cSessionOwner(m_devices.take(entry.first).value_or(nullptr)).Reset();
}

std::uint32_t cPassThruLibrary::NextId(const std::function<bool(std::uint32_t)>& inUse) {
    std::lock_guard<std::mutex> guard(m_idLock);
    for (;;) {
        // The counter wraps from 0xFFFFFFFF to 0, which is skipped; identifiers still in use are
        // passed over too.
        std::uint32_t id = m_nextId++;
        if (id != 0 && !inUse(id)) return id;
    }
}

std::wstring cPassThruLibrary::LastError() const {
    std::lock_guard<std::mutex> guard(m_errorLock);
    return m_lastError;
}

void cPassThruLibrary::SetLastError(const std::wstring& text) {
    std::wstring cut = text.substr(0, kMaxErrorChars);
    std::lock_guard<std::mutex> guard(m_errorLock);
    m_lastError.swap(cut);
}

}  // namespace kx
