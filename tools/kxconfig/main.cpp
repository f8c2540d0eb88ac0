// kxconfig.exe, the library's configuration application: what J2534
// applications start from their "Configure" button (the registration's
// ConfigApplication).
//
//   kxconfig.exe [--library PATH]
//
// The library is the one given, else kexpt432.dll beside this program,
// else the registered one.
#include <windows.h>

#include <shellapi.h>

#include <filesystem>
#include <memory>
#include <string>

#include "config_dialog.h"
#include "host.h"

namespace fs = std::filesystem;

namespace {

fs::path ChooseLibrary(std::wstring& why) {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    fs::path given;
    for (int i = 1; argv && i + 1 < argc; ++i)
        if (std::wstring(argv[i]) == L"--library") given = argv[i + 1];
    if (argv) LocalFree(argv);
    if (!given.empty()) return given;
    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    const fs::path beside = fs::path(self).parent_path() / L"kexpt432.dll";
    std::error_code ec;
    if (fs::is_regular_file(beside, ec)) return beside;
    std::string reason;
    if (auto registered = kxtool::host::FindRegisteredLibrary(reason)) return registered->library;
    why = std::wstring(reason.begin(), reason.end());
    return {};
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
    std::wstring why;
    const fs::path library = ChooseLibrary(why);
    std::unique_ptr<kxtool::cPassThruApi> api;
    try {
        if (library.empty()) throw std::runtime_error(std::string(why.begin(), why.end()));
        api = std::make_unique<kxtool::cPassThruApi>(library);
    } catch (const std::exception& e) {
        const std::string text = e.what();
        MessageBoxW(nullptr, std::wstring(text.begin(), text.end()).c_str(), L"RAXO Configuration", MB_ICONERROR | MB_OK);
        return 1;
    }
    kxconfig::RunConfigDialog(instance, *api);
    return 0;
}
