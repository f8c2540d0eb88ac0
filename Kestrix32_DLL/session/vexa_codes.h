// Code tables of the device protocol and their printers.
#pragma once

#include <cstdint>
#include <string>

namespace kx::vexa {

// Device return codes (the u32 that starts every response payload).
enum : std::uint32_t {
    eSuccess = 0,
    eNotSupported = 1,
    eFailed = 7,
};

// "<value>:<name>", "?retval?" for a code without a name.
std::wstring PrintReturnCode(std::uint32_t code);

}  // namespace kx::vexa
