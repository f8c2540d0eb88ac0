// PassThruIoctl of the `unsigned long` layer: each IoctlID's input and output
// structures converted for the 32-bit Ioctl and back.
#pragma once

#include <cstdint>

namespace kx::ulong {

using NarrowIoctl = std::int32_t (*)(std::uint32_t, std::uint32_t, void*, void*);

// Converts, runs `ioctl` and converts back; refusals of values that do not
// fit are thrown (j2534Error) before `ioctl` runs.
std::int32_t RunIoctl(NarrowIoctl ioctl, unsigned long channelId, unsigned long ioctlId, void* pInput,
                      void* pOutput);

}  // namespace kx::ulong
