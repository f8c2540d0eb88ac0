#include "config_settings.h"

#include <windows.h>

#include <vector>

#include "buildsettings.h"

namespace kxconfig {

namespace {

bool ReadDword(HKEY key, const wchar_t* name) {
    DWORD value = 0, size = sizeof value, type = 0;
    return RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) == ERROR_SUCCESS &&
           type == REG_DWORD && value != 0;
}

std::wstring ReadString(HKEY key, const wchar_t* name) {
    DWORD size = 0, type = 0;
    if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ))
        return L"";
    std::vector<wchar_t> text(size / sizeof(wchar_t) + 1, L'\0');
    DWORD got = static_cast<DWORD>(text.size() * sizeof(wchar_t));
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(text.data()), &got) != ERROR_SUCCESS)
        return L"";
    text.back() = L'\0';
    return text.data();
}

std::wstring SystemText(LSTATUS code) {
    wchar_t* text = nullptr;
    FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                   static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring result = text ? text : L"error " + std::to_wstring(code);
    if (text) LocalFree(text);
    while (!result.empty() && (result.back() == L'\n' || result.back() == L'\r')) result.pop_back();
    return result;
}

}  // namespace

sSettings ReadSettings() {
    sSettings s;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kx::build::kVendorKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return s;
    s.debugLog = ReadDword(key, L"DebugEnable");
    s.dialogInhibit = ReadDword(key, L"DialogInhibit");
    s.ignoreVersions = ReadDword(key, L"IgnoreVersions");
    s.defaultDevice = ReadString(key, L"CommPortIpAddr");
    RegCloseKey(key);
    return s;
}

bool WriteSettings(const sSettings& s, std::wstring& error) {
    HKEY key = nullptr;
    LSTATUS status = RegCreateKeyExW(HKEY_CURRENT_USER, kx::build::kVendorKey, 0, nullptr, 0, KEY_READ | KEY_WRITE,
                                     nullptr, &key, nullptr);
    if (status != ERROR_SUCCESS) {
        error = SystemText(status);
        return false;
    }
    const auto dword = [&](const wchar_t* name, bool on) {
        const DWORD value = on ? 1 : 0;
        if (status == ERROR_SUCCESS)
            status = RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
    };
    dword(L"DebugEnable", s.debugLog);
    dword(L"DialogInhibit", s.dialogInhibit);
    dword(L"IgnoreVersions", s.ignoreVersions);
    if (status == ERROR_SUCCESS) {
        if (s.defaultDevice.empty()) {
            const LSTATUS removed = RegDeleteValueW(key, L"CommPortIpAddr");
            if (removed != ERROR_FILE_NOT_FOUND) status = removed;
        } else {
            status = RegSetValueExW(key, L"CommPortIpAddr", 0, REG_SZ,
                                    reinterpret_cast<const BYTE*>(s.defaultDevice.c_str()),
                                    static_cast<DWORD>((s.defaultDevice.size() + 1) * sizeof(wchar_t)));
        }
    }
    RegCloseKey(key);
    if (status != ERROR_SUCCESS) error = SystemText(status);
    return status == ERROR_SUCCESS;
}

std::wstring LogFolder() { return kx::build::kWindowsLogFolder; }

}  // namespace kxconfig
