#include "cPassThruLibrary.h"

#include "channels/cPassThruChannel.h"
#include "session/cPassThruState.h"

namespace kx {

namespace {
constexpr std::size_t kMaxErrorChars = 127;
}

cPassThruLibrary& Library() {
    static cPassThruLibrary library;
    return library;
}

cPassThruLibrary::cPassThruLibrary() : m_lastError(L"No Error") {}

cPassThruLibrary::~cPassThruLibrary() = default;

std::uint32_t cPassThruLibrary::NextId(const std::function<bool(std::uint32_t)>& inUse) {
    std::lock_guard<std::mutex> guard(m_idLock);
    for (;;) {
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
