/*
 * Converts text by character code alone, without locale or encoding, and prints pointers as
 * fixed-width hexadecimal.
 */
#include "wformat.h"

#include <cstdint>
#include <cstring>

namespace kx {

std::wstring Widen(const char* text) {
    if (!text) return {};
    std::wstring out;
    out.reserve(std::strlen(text));
    // Through unsigned char, byte 0xE9 becomes 0x00E9 instead of being sign-extended.
    for (const char* p = text; *p; ++p) out.push_back(static_cast<wchar_t>(static_cast<unsigned char>(*p)));
    return out;
}

// Text after an embedded null is dropped.
std::wstring Widen(const std::string& text) { return Widen(text.c_str()); }

std::wstring PointerText(const void* p) {
    static const wchar_t kDigits[] = L"0123456789ABCDEF";
    std::uintptr_t v = reinterpret_cast<std::uintptr_t>(p);
    std::wstring out(2 * sizeof v, L'0');
    for (std::size_t i = out.size(); i-- > 0; v >>= 4) out[i] = kDigits[v & 0xF];
    return out;
}

std::string Narrow(const std::wstring& text) {
    std::string out;
    out.reserve(text.size());
    // Lossy above 0xFF: 0x20AC becomes 0xAC.
    for (wchar_t c : text) out.push_back(static_cast<char>(static_cast<unsigned int>(c) & 0xFF));
    return out;
}

}  // namespace kx
