// The SLP packet: how one wire frame travels in the byte stream to and from
// the device.
//
//   offset 0  u16 LE  L, the frame length in bytes, 1 <= L <= 6144
//   offset 2  u16 LE  check word, L XOR 0x51E6
//   offset 4  L bytes the wire frame, unchanged (no escaping, no checksum)
//
// Packets follow each other with nothing in between. Four bytes that break
// any of the rules above are not a header.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kx {

constexpr std::size_t kSlpHeaderSize = 4;
constexpr std::uint16_t kSlpCheck = 0x51E6;
constexpr std::uint32_t kSlpMaxFrame = 6144;
constexpr std::size_t kSlpMaxPacket = kSlpHeaderSize + kSlpMaxFrame;

inline void slp_put_u16(std::uint8_t* at, std::uint16_t value) {
    at[0] = static_cast<std::uint8_t>(value & 0xFF);
    at[1] = static_cast<std::uint8_t>(value >> 8);
}

inline void slp_put_u32(std::uint8_t* at, std::uint32_t value) {
    at[0] = static_cast<std::uint8_t>(value & 0xFF);
    at[1] = static_cast<std::uint8_t>((value >> 8) & 0xFF);
    at[2] = static_cast<std::uint8_t>((value >> 16) & 0xFF);
    at[3] = static_cast<std::uint8_t>(value >> 24);
}

// Whether a frame length and check word, as read from the stream, form a header.
constexpr bool slp_header_valid(std::uint16_t length, std::uint16_t check) {
    return length != 0 && length <= kSlpMaxFrame && static_cast<std::uint16_t>(length ^ kSlpCheck) == check;
}

// The 4 header bytes for a frame of `length` bytes (1 to 6144) at `at`.
inline void slp_put_header(std::uint8_t* at, std::uint16_t length) {
    slp_put_u16(at, length);
    slp_put_u16(at + 2, static_cast<std::uint16_t>(length ^ kSlpCheck));
}

}  // namespace kx
