// The device-level IoctlIDs of PassThruIoctl that this build carries out:
// the voltage readings of the main board.
#pragma once

#include <cstdint>

namespace kx::api {

// Runs the device-level `ioctlId` on the device `deviceId` (looked up and
// required to be connected). False when this build does not carry that
// IoctlID out; raises the library's exceptions otherwise.
bool RunDeviceIoctl(std::uint32_t deviceId, std::uint32_t ioctlId, void* pInput, void* pOutput);

}  // namespace kx::api
