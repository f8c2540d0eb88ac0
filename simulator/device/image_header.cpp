/*
 * Converts board image headers between bytes, files and this namespace's sImageHeader.
 * ReadImageFile hands what it could read to ReadImageHeader, which leaves the parsing to the
 * firmware library; MakeImage writes the layout field by field.
 */
#include "device/image_header.h"

#include <algorithm>
#include <fstream>

namespace kxsim {

std::optional<sImageHeader> ReadImageHeader(kx::vexa::cByteSpan bytes) {
    const std::optional<kx::firmware::sImageHeader> read = kx::firmware::sImageHeader::Read(bytes);
    if (!read) return std::nullopt;
    sImageHeader h;
    h.headerSize = read->headerSize;
    h.kind = read->kind;
    h.boardType = read->boardType;
    h.version = read->version;
    h.name = read->name;
    h.crc = read->crc;
    return h;
}

std::vector<std::uint8_t> MakeImage(const sImageHeader& header, std::size_t bodySize) {
    // The zero fill matters: the writer covers 4+2+2+4+64+4 = 80 bytes, and the other 28 of the
    // header keep these zeros.
    std::vector<std::uint8_t> image(kImageHeaderSize + bodySize, 0);
    kx::vexa::cByteWriter w(image.data(), kImageHeaderSize);
    w.U32(header.headerSize);
    w.U16(header.kind);
    w.U16(header.boardType);
    w.U32(header.version);
    // At most 63 characters, so at least one zero follows the name in its 64-byte field.
    std::string name = header.name.substr(0, 63);
    w.Bytes(kx::vexa::cByteSpan(reinterpret_cast<const std::uint8_t*>(name.data()), name.size()));
    w.Zeros(64 - name.size());
    w.U32(header.crc);
    // Xorshift never leaves zero, so the low bit is set to keep the seed nonzero; CRCs 4 and 5
    // therefore give the same body.
    std::uint32_t x = header.crc | 1u;
    for (std::size_t i = kImageHeaderSize; i < image.size(); ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        image[i] = static_cast<std::uint8_t>(x);
    }
    return image;
}

std::optional<sImageHeader> ReadImageFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::vector<std::uint8_t> head(kImageHeaderSize, 0);
    in.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size()));
    // Cut to the bytes really read, so that a short file is not parsed with zeros for its missing
    // end.
    head.resize(static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0)));
    return ReadImageHeader(kx::vexa::cByteSpan(head.data(), head.size()));
}

}  // namespace kxsim
