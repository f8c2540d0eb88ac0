/*
 * Builds and reads the bootloader unprotect request, the two reflash requests and the reflash
 * response. Both reflash requests share one command, and the sub-command at offset 0 tells them
 * apart.
 */
#include "session/payload_reflash.h"

#include "session/wireframe.h"

namespace kx::vexa {

void sUnprotectBootloader::Write(cByteWriter& w) const {
    w.U32(boardIndex);
    w.U32(guard);
    w.U32(writeGuard);
}
// The guards are returned as received and not compared with the constants, so a caller that
// depends on them has to compare them itself.
std::optional<sUnprotectBootloader> sUnprotectBootloader::Read(const cByteReader& p) {
    if (!p.Has(0, 12)) return std::nullopt;
    return sUnprotectBootloader{p.U32(0), p.U32(4), p.U32(8)};
}

bool sReflashStart::Fits() const { return PayloadSize() <= kMaxPayloadSize; }
void sReflashStart::Write(cByteWriter& w) const {
    w.U32(kReflashStart);
    w.U32(boardIndex);
    w.U32(totalSize);
    w.Bytes(headerBlock);
    w.Zeros(4);
}
std::optional<sReflashStart> sReflashStart::Read(const cByteReader& p) {
    if (!p.Has(0, 16) || p.U32(0) != kReflashStart) return std::nullopt;
    sReflashStart out;
    out.boardIndex = p.U32(4);
    out.totalSize = p.U32(8);
    // The 16 bytes taken off are the 12 before the block and the 4 zero bytes after it: an 80-byte
    // payload gives a 64-byte block. The length check above keeps this unsigned subtraction from
    // wrapping; at exactly 16 the block is empty.
    out.headerBlock = p.Bytes(12, p.Size() - 16);
    return out;
}

void sReflashContinue::Write(cByteWriter& w) const {
    w.U32(kReflashContinue);
    w.U32(boardIndex);
    w.U32(static_cast<std::uint32_t>(block.size()));
    w.U32(guard);
    w.Bytes(block);
}
std::optional<sReflashContinue> sReflashContinue::Read(const cByteReader& p) {
    if (!p.Has(0, 16) || p.U32(0) != kReflashContinue) return std::nullopt;
    sReflashContinue out;
    out.boardIndex = p.U32(4);
    out.declaredLength = p.U32(8);
    out.guard = p.U32(12);
    out.block = p.Bytes(16, out.declaredLength);
    return out;
}

std::optional<tReflashRequest> ReadReflashRequest(const cByteReader& p) {
    // The order of the two attempts doesn't matter, since each Read accepts only its own
    // sub-command.
    if (auto start = sReflashStart::Read(p)) return tReflashRequest(*start);
    if (auto more = sReflashContinue::Read(p)) return tReflashRequest(*more);
    return std::nullopt;
}

void sReflashResp::Write(cByteWriter& w) const {
    w.U32(retval);
    w.U32(0);
    w.U32(nextLength);
}
std::optional<sReflashResp> sReflashResp::Read(const cByteReader& p) {
    if (!p.Has(0, 12)) return std::nullopt;
    return sReflashResp{p.U32(0), p.U32(8)};
}

}  // namespace kx::vexa
