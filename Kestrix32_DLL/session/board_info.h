// The board information that the main board reports for the eight board
// slots of a device, and the response that carries it.
//
// Record, 20 bytes:  0 type u8 (0: empty slot)   1 status u8
//                    2 bootloader valid u8       3 firmware valid u8
//                    4 bootloader CRC u32        8 firmware CRC u32
//                   12 bootloader version u32   16 firmware version u32
// cGetBoardInfoResp: retval u32, 4 bytes unused, then the eight records for
// the board bits 0x01 .. 0x80 in that order: 180 bytes in all. A shorter
// response is read as far as it goes; every byte the device did not send
// counts as zero (so a missing slot reads as "no board").
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "session/vexa_codes.h"
#include "session/wire_bytes.h"

namespace kx::vexa {

// One slot's record as the device sends it. The host keeps its own copy of
// each, with the slot's address bit: sBoardRecord (session/board_record.h).
struct sBoardWireRecord {
    static constexpr std::size_t kSize = 20;

    std::uint8_t type = BOARDTYPE_NONE;
    std::uint8_t status = BOARDSTATUS_UNKNOWN;
    std::uint8_t bootloaderValid = 0;  // nonzero when the bootloader image checks out
    std::uint8_t firmwareValid = 0;    // nonzero when the firmware image checks out
    std::uint32_t bootloaderCrc = 0;
    std::uint32_t firmwareCrc = 0;
    std::uint32_t bootloaderVersion = 0;
    std::uint32_t firmwareVersion = 0;

    void Write(cByteWriter& w) const;
    // Reads the record at `offset`; bytes beyond the reader's end count as 0.
    static sBoardWireRecord Read(const cByteReader& r, std::size_t offset);

    friend bool operator==(const sBoardWireRecord& a, const sBoardWireRecord& b);
    friend bool operator!=(const sBoardWireRecord& a, const sBoardWireRecord& b) { return !(a == b); }
};

struct sBoardInfoResp {
    static constexpr std::size_t kBoards = 8;
    static constexpr std::size_t kRecordsOffset = 8;  // payload offset of record 0
    static constexpr std::size_t kPayloadSize = kRecordsOffset + kBoards * sBoardWireRecord::kSize;  // 168

    std::uint32_t retval = eSuccess;
    // Record i describes the board with address bit 1 << i.
    std::array<sBoardWireRecord, kBoards> boards{};

    std::size_t PayloadSize() const { return kPayloadSize; }
    bool Fits() const { return true; }
    void Write(cByteWriter& w) const;
    // Never fails: whatever is missing reads as zero.
    static std::optional<sBoardInfoResp> Read(const cByteReader& payload);
};

// A version as four bytes, most significant first: 0x01020200 -> "1.2.2.0".
std::wstring PrintVersion(std::uint32_t version);

}  // namespace kx::vexa
