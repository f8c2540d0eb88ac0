#include "session/vexa_codes.h"

#include "wformat.h"

namespace kx::vexa {

std::wstring PrintReturnCode(std::uint32_t code) {
    const wchar_t* name = L"?retval?";
    switch (code) {
        case eSuccess: name = L"eSuccess"; break;
        case eNotSupported: name = L"eNotSupported"; break;
        case eFailed: name = L"eFailed"; break;
        default: break;
    }
    return wformat(L"%u:%s", code, name);
}

}  // namespace kx::vexa
