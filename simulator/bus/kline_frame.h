// What every K-line node knows about the frames on the line: the checksum
// (ISO 9141-2 and ISO 14230-2: the sum of the bytes modulo 256) and the
// length an ISO 14230 header announces.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace kxsim {

inline std::uint8_t KLineChecksum(const std::uint8_t* bytes, std::size_t count) {
    std::uint8_t sum = 0;
    for (std::size_t i = 0; i < count; ++i) sum = static_cast<std::uint8_t>(sum + bytes[i]);
    return sum;
}
inline std::uint8_t KLineChecksum(const std::vector<std::uint8_t>& bytes) { return KLineChecksum(bytes.data(), bytes.size()); }

// The ISO 14230 header: the format byte (address mode in its top two bits,
// the data length in its low six, 0 when a length byte follows), target and
// source in address modes 10 and 11, the length byte.
struct sIso14230Header {
    std::uint8_t format = 0;
    std::size_t size = 0;        // header bytes
    std::size_t dataLength = 0;  // data bytes after the header
    bool addressed = false;      // target and source present
    bool lengthByte = false;
    std::uint8_t target = 0;
    std::uint8_t source = 0;
};

// The header of the frame that starts with `bytes`; none while it is
// incomplete, and for address mode 01 (format 0x40 .. 0x7F), which
// announces no length.
inline std::optional<sIso14230Header> Iso14230HeaderOf(const std::vector<std::uint8_t>& bytes) {
    if (bytes.empty() || (bytes[0] >> 6) == 1) return std::nullopt;
    sIso14230Header h;
    h.format = bytes[0];
    h.addressed = (bytes[0] >> 6) >= 2;
    h.lengthByte = (bytes[0] & 0x3F) == 0;
    h.size = 1 + (h.addressed ? 2 : 0) + (h.lengthByte ? 1 : 0);
    if (bytes.size() < h.size) return std::nullopt;
    if (h.addressed) {
        h.target = bytes[1];
        h.source = bytes[2];
    }
    h.dataLength = h.lengthByte ? bytes[h.size - 1] : (bytes[0] & 0x3F);
    return h;
}

// The bytes of the ISO 14230 frame, its checksum included, that the header
// at the start of `bytes` announces.
inline std::optional<std::size_t> Iso14230FrameLength(const std::vector<std::uint8_t>& bytes) {
    const auto h = Iso14230HeaderOf(bytes);
    if (!h) return std::nullopt;
    return h->size + h->dataLength + 1;
}

}  // namespace kxsim
