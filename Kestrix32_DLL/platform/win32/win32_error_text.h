// The system's text for a Windows error number (GetLastError), without the
// trailing line end; "error <n>" when the system has none.
#pragma once

#include <windows.h>

#include <string>

namespace kx::platform {

inline std::wstring Win32ErrorText(DWORD error) {
    wchar_t* text = nullptr;
    const DWORD length =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring out;
    if (length != 0 && text) out.assign(text, length);
    if (text) LocalFree(text);
    while (!out.empty() && (out.back() == L'\n' || out.back() == L'\r' || out.back() == L' ')) out.pop_back();
    if (out.empty()) out = L"error " + std::to_wstring(error);
    return out;
}

}  // namespace kx::platform
