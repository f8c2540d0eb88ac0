/*
 * Converts board records and the board information response between structures and wire bytes, and
 * formats version numbers. Write appends fields in sequence while Read fetches them by fixed
 * offset, so the two must agree: a changed field order needs both, and the equality operator has
 * to cover the same fields. The response places its records one after the other behind an 8-byte
 * head.
 */
#include "session/board_info.h"

#include "wformat.h"

namespace kx::vexa {

void sBoardWireRecord::Write(cByteWriter& w) const {
    w.U8(type);
    w.U8(status);
    w.U8(bootloaderValid);
    w.U8(firmwareValid);
    w.U32(bootloaderCrc);
    w.U32(firmwareCrc);
    w.U32(bootloaderVersion);
    w.U32(firmwareVersion);
}

sBoardWireRecord sBoardWireRecord::Read(const cByteReader& r, std::size_t offset) {
    // Makes the offsets below relative to the record's start.
    const cByteReader rec = r.Sub(offset);
    sBoardWireRecord out;
    out.type = rec.U8(0);
    out.status = rec.U8(1);
    out.bootloaderValid = rec.U8(2);
    out.firmwareValid = rec.U8(3);
    out.bootloaderCrc = rec.U32(4);
    out.firmwareCrc = rec.U32(8);
    out.bootloaderVersion = rec.U32(12);
    out.firmwareVersion = rec.U32(16);
    return out;
}

bool operator==(const sBoardWireRecord& a, const sBoardWireRecord& b) {
    return a.type == b.type && a.status == b.status && a.bootloaderValid == b.bootloaderValid &&
           a.firmwareValid == b.firmwareValid && a.bootloaderCrc == b.bootloaderCrc &&
           a.firmwareCrc == b.firmwareCrc && a.bootloaderVersion == b.bootloaderVersion &&
           a.firmwareVersion == b.firmwareVersion;
}

void sBoardInfoResp::Write(cByteWriter& w) const {
    w.U32(retval);
    // Fills the unused word, so that record 0 starts at offset 8.
    w.U32(0);
    for (const sBoardWireRecord& board : boards) board.Write(w);
}

std::optional<sBoardInfoResp> sBoardInfoResp::Read(const cByteReader& payload) {
    sBoardInfoResp out;
    out.retval = payload.U32(0);
    for (std::size_t i = 0; i < kBoards; ++i) {
        // Record 3, for example, is read at 8 + 3 * 20 = 68.
        out.boards[i] = sBoardWireRecord::Read(payload, kRecordsOffset + i * sBoardWireRecord::kSize);
    }
    return out;
}

std::wstring PrintVersion(std::uint32_t version) {
    return wformat(L"%d.%d.%d.%d", static_cast<int>((version >> 24) & 0xFF), static_cast<int>((version >> 16) & 0xFF),
                   static_cast<int>((version >> 8) & 0xFF), static_cast<int>(version & 0xFF));
}

}  // namespace kx::vexa
