// The host's copy of the board information of a device: one record per
// board slot, as the probe and the firmware checks read it. The bytes of a
// record on the wire are sBoardWireRecord (session/board_info.h).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace kx {

struct sBoardRecord {
    std::uint8_t addressBit = 0;  // 0x01 .. 0x80, set by the reader, not sent by the device
    std::uint8_t type = 0;
    std::uint8_t status = 0;
    std::uint32_t firmwareVersion = 0;
    std::uint32_t firmwareCrc = 0;
    bool firmwareValid = false;
    std::uint32_t bootloaderVersion = 0;
    std::uint32_t bootloaderCrc = 0;
    bool bootloaderValid = false;
};
using tBoardRecords = std::array<sBoardRecord, 8>;

// Eight cleared records, record i with the address bit 1 << i.
tBoardRecords FreshBoardRecords();

}  // namespace kx
