// Which IoctlIDs the library accepts, and whether the first argument of
// PassThruIoctl names a channel or a device for each of them.
#pragma once

#include <cstdint>

namespace kx::api {

enum class eIoctlLevel { Unrecognized, Channel, Device };

eIoctlLevel IoctlLevel(std::uint32_t ioctlId);

}  // namespace kx::api
