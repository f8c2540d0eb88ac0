/*
 * Applies a test's settings by pointing LOCALAPPDATA at its root folder and writing values under
 * the vendor key in HKCU. Each name written is remembered, and the destructor deletes those values
 * again.
 */
#include "test_settings.h"

#include <windows.h>

namespace kxtest {

namespace {

constexpr const wchar_t* kKey = L"Software\\PassThruSupport.04.04\\Valtern Inc. - RAXO";

std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

}  // namespace

cTestSettings::cTestSettings(const std::filesystem::path& root) : m_folder(root / "Valtern" / "kxsim") {
    SetEnvironmentVariableW(L"LOCALAPPDATA", root.wstring().c_str());
}

cTestSettings::~cTestSettings() {
    // A name may be listed twice or be removed already; deleting a missing value just fails, and
    // the result is ignored.
    for (const auto& name : m_names) RegDeleteKeyValueW(HKEY_CURRENT_USER, kKey, Wide(name).c_str());
}

void cTestSettings::Dword(const std::string& name, std::uint32_t value) {
    DWORD v = value;
    RegSetKeyValueW(HKEY_CURRENT_USER, kKey, Wide(name).c_str(), REG_DWORD, &v, sizeof v);
    m_names.push_back(name);
}

void cTestSettings::String(const std::string& name, const std::string& value) {
    const std::wstring text = Wide(value);
    // The size is in bytes and includes the terminating null: a text of one character takes (1 +
    // 1) * 2 = 4.
    RegSetKeyValueW(HKEY_CURRENT_USER, kKey, Wide(name).c_str(), REG_SZ, text.c_str(),
                    static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
    m_names.push_back(name);
}

void cTestSettings::Remove(const std::string& name) { RegDeleteKeyValueW(HKEY_CURRENT_USER, kKey, Wide(name).c_str()); }

}  // namespace kxtest
