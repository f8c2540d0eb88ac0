#include <windows.h>

#include <vector>

#include "platform/settings.h"
#include "platform/simulator_folder.h"

namespace kx::platform {

std::wstring SimulatorFolder() {
    if (auto named = ReadSettingString(eHive::CurrentUser, L"SimulatorFolder"); named && !named->empty()) return *named;
    const DWORD length = GetEnvironmentVariableW(L"LOCALAPPDATA", nullptr, 0);
    if (length == 0) return L"";
    std::vector<wchar_t> buffer(length + 1, L'\0');
    GetEnvironmentVariableW(L"LOCALAPPDATA", buffer.data(), static_cast<DWORD>(buffer.size()));
    return std::wstring(buffer.data()) + L"\\Valtern\\kxsim";
}

}  // namespace kx::platform
