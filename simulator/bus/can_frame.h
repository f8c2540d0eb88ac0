// One CAN data frame as it travels on the wires, and its conversion from
// and to the message bytes of a channel (four big-endian identifier bytes,
// then the data).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace kxsim {

struct sCanFrame {
    static constexpr std::uint32_t kMaxStandardId = 0x7FF;
    static constexpr std::uint32_t kMaxExtendedId = 0x1FFFFFFF;

    std::uint32_t id = 0;
    bool extended = false;  // 29-bit identifier
    std::uint8_t dlc = 0;   // 0 .. 8
    std::array<std::uint8_t, 8> data{};

    friend bool operator==(const sCanFrame& a, const sCanFrame& b) {
        return a.id == b.id && a.extended == b.extended && a.dlc == b.dlc && a.data == b.data;
    }
};

// The frame a message describes: 4 to 12 bytes, the identifier within its
// width; none otherwise.
std::optional<sCanFrame> CanFrameOf(const std::vector<std::uint8_t>& message, bool extended);
// The message bytes of a frame: identifier, then DLC data bytes.
std::vector<std::uint8_t> MessageOf(const sCanFrame& frame);

// The order of arbitration: the frame whose key is lower wins the bus. A
// standard frame beats an extended one with the same 11 leading bits.
std::uint32_t ArbitrationKey(const sCanFrame& frame);

// The bits the frame occupies on the wires, from its start bit to the end of
// the interframe space, with the stuff bits it really needs (its CRC
// computed).
std::uint32_t CanFrameBits(const sCanFrame& frame);

}  // namespace kxsim
