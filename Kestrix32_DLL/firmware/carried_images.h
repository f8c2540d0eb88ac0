// The identity of the two board images that the library carries, as their
// headers record it: what a board that holds one of them reports as its CRC
// and version. res/generate_images.cmake reads these lines to write the
// images, so they are the one place these values are set.
#pragma once

#include <cstdint>

namespace kx::firmware {

inline constexpr std::uint32_t kCarriedFirmwareCrc = 0x3C9E51A7;
inline constexpr std::uint32_t kCarriedFirmwareVersion = 0x01020200;  // 1.2.2.0
inline constexpr std::uint32_t kCarriedBootloaderCrc = 0x7B21D04E;
inline constexpr std::uint32_t kCarriedBootloaderVersion = 0x01010800;  // 1.1.8.0

}  // namespace kx::firmware
