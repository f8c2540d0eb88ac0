// The device-level IoctlIDs of PassThruIoctl: the voltage readings, the
// non-volatile configuration slots, device and protocol information and
// the vendor reads of the main board.
#pragma once

#include <cstdint>

namespace kx::api {

// Runs the device-level `ioctlId` (one that IoctlLevel names Device) on the
// device `deviceId`, looked up and required to be connected; raises the
// library's exceptions.
void RunDeviceIoctl(std::uint32_t deviceId, std::uint32_t ioctlId, void* pInput, void* pOutput);

}  // namespace kx::api
