// Device addresses of the vexa wire protocol.
//
// An address is two bytes on the wire: the board byte (0x00 the host, else
// exactly one bit naming one of the eight boards, 0x01 board 1 up to 0x80
// board 8) followed by the resource byte (0 the board itself, other values
// the protocol channels opened on that board). As a 16-bit value it is read
// little-endian, so the resource byte is the more significant; addresses
// order by that value, which is the order of the session's address map.
#pragma once

#include <cstdint>
#include <string>

namespace kx::vexa {

class cVexaAddress {
public:
    constexpr cVexaAddress() = default;
    constexpr cVexaAddress(std::uint8_t board, std::uint8_t resource) : m_board(board), m_resource(resource) {}

    // From the 16-bit little-endian value: low byte board, high byte resource.
    static constexpr cVexaAddress FromValue(std::uint16_t value) {
        return cVexaAddress(static_cast<std::uint8_t>(value & 0xFF), static_cast<std::uint8_t>(value >> 8));
    }
    constexpr std::uint16_t Value() const {
        return static_cast<std::uint16_t>(m_board | (static_cast<unsigned>(m_resource) << 8));
    }

    constexpr std::uint8_t Board() const { return m_board; }
    constexpr std::uint8_t Resource() const { return m_resource; }

    friend constexpr bool operator==(cVexaAddress a, cVexaAddress b) { return a.Value() == b.Value(); }
    friend constexpr bool operator!=(cVexaAddress a, cVexaAddress b) { return a.Value() != b.Value(); }
    friend constexpr bool operator<(cVexaAddress a, cVexaAddress b) { return a.Value() < b.Value(); }
    friend constexpr bool operator>(cVexaAddress a, cVexaAddress b) { return b < a; }
    friend constexpr bool operator<=(cVexaAddress a, cVexaAddress b) { return !(b < a); }
    friend constexpr bool operator>=(cVexaAddress a, cVexaAddress b) { return !(a < b); }

private:
    std::uint8_t m_board = 0;
    std::uint8_t m_resource = 0;
};

// The host: source of every request, destination of every response.
inline constexpr cVexaAddress kHostAddress{0x00, 0x00};
// Board 1, the main board: destination of every device-level command.
inline constexpr cVexaAddress kMainBoardAddress{0x01, 0x00};
// A channel that has no endpoint on the device (value 0xFF01): it was never
// opened there, and closing it sends nothing.
inline constexpr cVexaAddress kNoEndpointAddress{0x01, 0xFF};

// "board-PC" for 0x00, "board-1" .. "board-8" for the single bits 0x01 ..
// 0x80, "?board?" for every other byte.
std::wstring BoardName(std::uint8_t board);
// A board byte as two lower-case hexadecimal digits, ":" and its name: "01:board-1".
std::wstring PrintBoard(std::uint8_t board);
// "b=01:board-1 r=$02", the form of the frame dumps.
std::wstring PrintAddress(cVexaAddress address);

// The board index that the reflash and unprotect commands carry: 1 for the
// board bit 0x01, 2 for 0x02, 3 for 0x04 .. 8 for 0x80; 0 for any byte that
// is not a single board bit.
std::uint32_t BoardIndex(std::uint8_t board);

}  // namespace kx::vexa
