// A pointer as the 32-bit DLL's %p prints it in refusal texts: all its hex
// digits, upper case ("0012FF40"). Test support only.
#pragma once

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <string>

namespace kxtest {

inline std::string PointerText(const void* p) {
    char text[2 * sizeof(void*) + 1];
    std::snprintf(text, sizeof text, "%0*" PRIXPTR, static_cast<int>(2 * sizeof(void*)),
                  reinterpret_cast<std::uintptr_t>(p));
    return text;
}

}  // namespace kxtest
