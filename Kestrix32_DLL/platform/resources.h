// Module resources service: binary resources that ship inside the library.
//
// Windows: RCDATA resources of the library's own module (the DLL, or the
// program it is linked into), found with FindResource on the module that
// holds this code. Linux: the same bytes, embedded in the library at build
// time.
//
// Contract: the bytes belong to the loaded module; they are never copied or
// released and stay valid as long as the library is loaded. A resource that
// cannot be had gives null data and size 0; `failures` then receives one
// line per failed step with the system's text for the error. No call throws.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kx::platform {

struct sModuleResource {
    const std::uint8_t* data = nullptr;
    std::uint32_t size = 0;
};

sModuleResource LoadModuleResource(std::uint16_t number, std::vector<std::wstring>& failures);

}  // namespace kx::platform
