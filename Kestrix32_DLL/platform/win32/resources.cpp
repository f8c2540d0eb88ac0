// Module resources on Windows: RCDATA resources of the module that holds
// this code (the DLL when it is loaded as one).
#include <windows.h>

#include "platform/resources.h"
#include "platform/win32/win32_error_text.h"
#include "wformat.h"

namespace kx::platform {

namespace {
// The address of this very function picks the module, so a DLL gets its own handle and not that of
// the program that loaded it. The reference count stays as it was, so no FreeLibrary belongs to
// this handle.
HMODULE OwnModule() {
    HMODULE module = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(&OwnModule), &module))
        return nullptr;
    return module;
}

void Failed(std::vector<std::wstring>& failures, const wchar_t* step, std::uint16_t number) {
    // Read before anything else here: building the message calls further system functions that may
    // overwrite the thread's last error.
    const DWORD error = GetLastError();
    failures.push_back(wformat(L"%s(%u) failed: %s", step, static_cast<unsigned>(number), Win32ErrorText(error)));
}
}  // namespace

sModuleResource LoadModuleResource(std::uint16_t number, std::vector<std::wstring>& failures) {
    HMODULE module = OwnModule();
    HRSRC info = FindResourceW(module, MAKEINTRESOURCEW(number), MAKEINTRESOURCEW(10) /* RT_RCDATA */);
    if (!info) {
        Failed(failures, L"FindResource", number);
        return {};
    }
    HGLOBAL handle = LoadResource(module, info);
    if (!handle) {
        Failed(failures, L"LoadResource", number);
        return {};
    }
    const void* data = LockResource(handle);
    if (!data) Failed(failures, L"LockResource", number);
    // The size is asked for even when locking failed, so that both failures reach the list.
    const DWORD size = SizeofResource(module, info);
    if (size == 0) Failed(failures, L"SizeofResource", number);
    if (!data || size == 0) return {};
    // The result points into the module's mapped image. Nobody frees it, and it is valid for as
    // long as the module stays loaded.
    return sModuleResource{static_cast<const std::uint8_t*>(data), static_cast<std::uint32_t>(size)};
}

}  // namespace kx::platform
