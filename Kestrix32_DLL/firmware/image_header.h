// The header that opens every board image, and the CRC that identifies an
// image. Shared by the library, which carries two images and sends them to
// the device, and by the device simulator, which checks what it is sent.
//
// Header, 108 bytes, little-endian:
//    0 u32 header size (108); the reflash start sends this many bytes as
//          the image's header block
//    4 u16 image kind: 2 firmware, 1 bootloader
//    6 u16 board type the image was built for
//    8 u32 image version, printed most significant byte first
//   12 64 bytes image name, 8-bit text padded with zero bytes
//   76 u32 image CRC: what a board that holds this image reports as its
//          firmware or bootloader CRC
//   80 28 bytes the library does not interpret; in the images this library
//          carries: 80 u32 the body's size in bytes, 84 u32 the body's
//          CRC-32 (ImageCrc32), then zeros
// The body (the bytes after the header) goes to the device as it is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "session/wire_bytes.h"

namespace kx::firmware {

inline constexpr std::uint32_t kImageHeaderSize = 108;

enum eImageKind : std::uint16_t {
    eImageKindBootloader = 1,
    eImageKindFirmware = 2,
};

struct sImageHeader {
    std::uint32_t headerSize = 0;
    std::uint16_t kind = 0;
    std::uint16_t boardType = 0;
    std::uint32_t version = 0;
    std::string name;  // up to its first zero byte
    std::uint32_t crc = 0;
    std::uint32_t bodySize = 0;  // u32 at 80 (see above)
    std::uint32_t bodyCrc = 0;   // u32 at 84 (see above)

    // Reads the header at the start of `image`; none when fewer than 108
    // bytes are there. The fields are read as they stand: a reader that
    // sends or accepts an image also checks that headerSize is 108 and not
    // beyond the image.
    static std::optional<sImageHeader> Read(vexa::cByteSpan image);
};

// CRC-32 (IEEE 802.3: reflected polynomial 0xEDB88320, initial value and
// final XOR 0xFFFFFFFF) of `bytes`. The carried images record the CRC-32 of
// their body at offset 84, so a receiver that has the whole image can tell
// whether the body arrived intact.
std::uint32_t ImageCrc32(vexa::cByteSpan bytes);

}  // namespace kx::firmware
