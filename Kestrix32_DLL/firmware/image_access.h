// The two board images that the library carries, as resources of its own
// module: the firmware image (resource 5005) and the bootloader image
// (resource 5006). The board image table names them by image id.
#pragma once

#include <cstdint>

#include "session/wire_bytes.h"

namespace kx::firmware {

inline constexpr std::uint32_t kFirmwareImageId = 1;
inline constexpr std::uint32_t kBootloaderImageId = 0;
inline constexpr std::uint16_t kFirmwareResource = 5005;
inline constexpr std::uint16_t kBootloaderResource = 5006;

// An image in the library's module: nothing is copied and nothing is
// released; the bytes stay valid as long as the library is loaded.
struct sLoadedImage {
    const std::uint8_t* data = nullptr;
    std::uint32_t size = 0;

    vexa::cByteSpan Bytes() const { return vexa::cByteSpan(data, size); }
    // The header's first u32: the length of the header block that a reflash
    // start carries. 0 for an image shorter than 4 bytes.
    std::uint32_t HeaderSize() const { return vexa::cByteReader(Bytes()).U32(0); }
    // The header's image CRC (offset 76). 0 for an image shorter than its header.
    std::uint32_t Crc() const;
};

// The resource of an image id: 5005 for 1, 5006 for 0, 0 (none) otherwise.
std::uint16_t ImageResource(std::uint32_t imageId);

// Loads the image of `imageId`. An image that cannot be found or loaded
// gives size 0 and writes the system's text of each failed step to the log;
// a sound build never meets that, as the images are part of the library.
sLoadedImage LoadBoardImage(std::uint32_t imageId);

}  // namespace kx::firmware
