// Simulator folder on Windows: the setting, or %LOCALAPPDATA%\Valtern\kxsim
// (%USERPROFILE%\AppData\Local when LOCALAPPDATA is not set).
#include <windows.h>

#include <string>
#include <vector>

#include "platform/settings.h"
#include "platform/simulator_folder.h"

namespace kx::platform {

namespace {

std::wstring Environment(const wchar_t* name) {
    // Without a buffer the call returns the size including the terminator, and 0 when the variable
    // is not set.
    const DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
    if (size == 0) return std::wstring();
    std::vector<wchar_t> buffer(size + 1, L'\0');
    const DWORD got = GetEnvironmentVariableW(name, buffer.data(), static_cast<DWORD>(buffer.size()));
    // On success the count excludes the terminator: a value of 5 characters gives size 6, a buffer
    // of 7 and got 5. A count that reaches the buffer size means the variable grew between the
    // calls; it is then treated as unset.
    if (got == 0 || got >= buffer.size()) return std::wstring();
    return std::wstring(buffer.data(), got);
}

}  // namespace

std::filesystem::path SimulatorFolder() {
    // An empty setting counts as none.
    if (auto set = ReadSettingString(eHive::CurrentUser, L"SimulatorFolder"); set && !set->empty())
        return std::filesystem::path(*set);
    std::wstring base = Environment(L"LOCALAPPDATA");
    if (base.empty()) {
        const std::wstring profile = Environment(L"USERPROFILE");
        if (!profile.empty()) base = profile + L"\\AppData\\Local";
    }
    if (base.empty()) base = L"C:\\";
    return std::filesystem::path(base) / L"Valtern" / L"kxsim";
}

bool SimulatorFolderTrusted(const std::filesystem::path& folder) {
    const DWORD attributes = GetFileAttributesW(folder.c_str());
    // The attributes are those of the folder entry itself, not of a link's target, so a junction
    // or symbolic link fails the last test.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
           (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}

bool PrepareSimulatorFolder(const std::filesystem::path& folder) {
    std::error_code ec;
    // The error code is ignored on purpose: the check below decides, and it also accepts a folder
    // that existed before.
    std::filesystem::create_directories(folder, ec);
    return SimulatorFolderTrusted(folder);
}

}  // namespace kx::platform
