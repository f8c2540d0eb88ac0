/*
 * Decodes the fixed header of a board image and computes the CRC-32 of a byte range with a lookup
 * table.
 */
#include "firmware/image_header.h"

#include <array>

namespace kx::firmware {

std::optional<sImageHeader> sImageHeader::Read(vexa::cByteSpan image) {
    const vexa::cByteReader r(image);
    // This one test covers every fixed offset read below.
    if (!r.Has(0, kImageHeaderSize)) return std::nullopt;
    sImageHeader h;
    h.headerSize = r.U32(0);
    h.kind = r.U16(4);
    h.boardType = r.U16(6);
    h.version = r.U32(8);
    // A reader over the 64-byte field alone keeps a name without a zero byte from running into the
    // CRC at 76.
    h.name = vexa::cByteReader(r.Bytes(12, 64)).Text(0);
    h.crc = r.U32(76);
    h.bodySize = r.U32(80);
    h.bodyCrc = r.U32(84);
    return h;
}

namespace {
std::array<std::uint32_t, 256> MakeCrcTable() {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t n = 0; n < 256; ++n) {
        std::uint32_t c = n;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        table[n] = c;
    }
    return table;
}
}  // namespace

std::uint32_t ImageCrc32(vexa::cByteSpan bytes) {
    static const std::array<std::uint32_t, 256> table = MakeCrcTable();
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::uint8_t b : bytes) crc = table[(crc ^ b) & 0xFF] ^ (crc >> 8);
    // Empty input gives 0, as the two XORs cancel out.
    return crc ^ 0xFFFFFFFFu;
}

}  // namespace kx::firmware
