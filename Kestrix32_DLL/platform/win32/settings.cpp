// Settings on Windows: the registry key of the vendor under HKCU and HKLM.
// Each value is queried from the registry when it is read, inside a
// cSettingsReadOnce too: the registry keeps no file to find and parse.
#include <windows.h>

#include <vector>

#include "buildsettings.h"
#include "platform/settings.h"

namespace kx::platform {

namespace {

// Holds the vendor key open for the length of one read. Callers must test get() for null, which is
// how a missing key or denied access shows.
class cRegKey {
public:
    explicit cRegKey(eHive hive) {
        HKEY root = hive == eHive::CurrentUser ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
        if (RegOpenKeyExW(root, build::kVendorKey, 0, KEY_READ, &m_key) != ERROR_SUCCESS) m_key = nullptr;
    }
    ~cRegKey() {
        if (m_key) RegCloseKey(m_key);
    }
    // A copy would close the same handle twice.
    cRegKey(const cRegKey&) = delete;
    cRegKey& operator=(const cRegKey&) = delete;
    HKEY get() const { return m_key; }

private:
    HKEY m_key = nullptr;
};

}  // namespace

// Empty, since no value is held between reads here.
struct cSettingsReadOnce::sReading {};

cSettingsReadOnce::cSettingsReadOnce() = default;
cSettingsReadOnce::~cSettingsReadOnce() = default;

// The plain read already goes to the registry each time, so it serves for the fresh read as well.
std::optional<std::uint32_t> ReadSettingDwordAfresh(eHive hive, const std::wstring& name) {
    return ReadSettingDword(hive, name);
}

std::optional<std::uint32_t> ReadSettingDword(eHive hive, const std::wstring& name) {
    cRegKey key(hive);
    if (!key.get()) return std::nullopt;
    DWORD type = 0;
    DWORD value = 0;
    DWORD size = sizeof value;
    // The data must be exactly 4 bytes. Longer data makes the query fail, because it does not fit
    // into value; shorter data is caught by the size test.
    if (RegQueryValueExW(key.get(), name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) !=
            ERROR_SUCCESS ||
        size != sizeof value)
        return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

// Asks for the size first, then for the data. A REG_EXPAND_SZ value is returned with its %NAME%
// parts unexpanded.
std::optional<std::wstring> ReadSettingString(eHive hive, const std::wstring& name) {
    cRegKey key(hive);
    if (!key.get()) return std::nullopt;
    DWORD type = 0;
    DWORD size = 0;
    if (RegQueryValueExW(key.get(), name.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ))
        return std::nullopt;
    // Registry strings may be stored without a terminator, hence the extra element: 10 bytes of
    // data give a buffer of 6 characters. A value that has outgrown the buffer by the second query
    // makes that query fail, and the result is nullopt.
    std::vector<wchar_t> buffer(size / sizeof(wchar_t) + 1, L'\0');
    DWORD got = static_cast<DWORD>(buffer.size() * sizeof(wchar_t));
    if (RegQueryValueExW(key.get(), name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &got) !=
        ERROR_SUCCESS)
        return std::nullopt;
    buffer.back() = L'\0';
    return std::wstring(buffer.data());
}

}  // namespace kx::platform
