// The 108-byte header that opens every board image (firmware or bootloader).
//
//   0 u32 header size (108)       6 u16 board type the image is built for
//   4 u16 kind (2 firmware,       8 u32 image version
//         1 bootloader)          12 64-byte name, zero padded
//  76 u32 image CRC: what a board reports once it holds the image
//  80 28 bytes of no meaning to the host
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "firmware/image_header.h"
#include "session/wire_bytes.h"

namespace kxsim {

inline constexpr std::uint32_t kImageHeaderSize = kx::firmware::kImageHeaderSize;
inline constexpr std::uint16_t kImageKindBootloader = kx::firmware::eImageKindBootloader;
inline constexpr std::uint16_t kImageKindFirmware = kx::firmware::eImageKindFirmware;

struct sImageHeader {
    std::uint32_t headerSize = kImageHeaderSize;
    std::uint16_t kind = kImageKindFirmware;
    std::uint16_t boardType = 7;
    std::uint32_t version = 0;
    std::string name;
    std::uint32_t crc = 0;
};

// Reads a header with the library's reader; none when fewer than 108 bytes
// are given.
std::optional<sImageHeader> ReadImageHeader(kx::vexa::cByteSpan bytes);

// A complete image: the header followed by `bodySize` bytes of a fixed
// pseudo-random pattern (seeded by the CRC), for tests and demonstrations.
std::vector<std::uint8_t> MakeImage(const sImageHeader& header, std::size_t bodySize);

// Reads the header of an image file; none when the file cannot be read or
// is too short.
std::optional<sImageHeader> ReadImageFile(const std::string& path);

}  // namespace kxsim
