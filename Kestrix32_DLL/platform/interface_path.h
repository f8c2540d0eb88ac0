// The layout of a device interface path, as the system builds it from the
// device's instance ID and the interface class:
//
//   \\?\ + the instance ID with each '\' written as '#' + '#' + {class GUID}
//   \\?\usb#vid_3a7c&pid_0432#simraxo010001230#{8c1f3a52-6b0e-4d7b-9a55-3e2c6f1d0a41}
//
// The system may change the case of the instance ID on the way (the path
// above belongs to USB\VID_3A7C&PID_0432\SIMRAXO010001230), so an ID read
// back from a path is compared without regard to case. Pure text; shared
// by the platforms so that it is tested everywhere.
#pragma once

#include <cstddef>
#include <cwctype>
#include <string>

namespace kx::platform {

// The instance ID a path is built from, in the path's case; empty when the
// path does not have the layout.
inline std::wstring InstanceIdFromInterfacePath(const std::wstring& path) {
    static const std::wstring kPrefix = L"\\\\?\\";
    if (path.compare(0, kPrefix.size(), kPrefix) != 0) return {};
    const std::size_t classMark = path.rfind(L'#');
    if (classMark == std::wstring::npos || classMark <= kPrefix.size()) return {};
    const std::wstring guid = path.substr(classMark + 1);
    if (guid.size() < 3 || guid.front() != L'{' || guid.back() != L'}') return {};
    std::wstring id = path.substr(kPrefix.size(), classMark - kPrefix.size());
    for (wchar_t& c : id)
        if (c == L'#') c = L'\\';
    if (id.front() == L'\\' || id.back() == L'\\') return {};
    return id;
}

// Two instance IDs equal but for the case of their letters.
inline bool SameInstanceIdIgnoringCase(const std::wstring& a, const std::wstring& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::towupper(static_cast<std::wint_t>(a[i])) != std::towupper(static_cast<std::wint_t>(b[i]))) return false;
    return true;
}

}  // namespace kx::platform
