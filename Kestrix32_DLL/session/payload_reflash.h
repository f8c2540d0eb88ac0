// Payloads of the bootloader commands: unprotect, and the reflash start and
// continue frames that carry a board image to the main board, which passes
// it on to the board named by its index (session/cVexaAddress.h BoardIndex).
//
// Payload types follow the shape described in session/wireframe.h. Payload
// offsets in the comments; frame offset = payload offset + 12.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <variant>

#include "session/payload_device.h"
#include "session/vexa_codes.h"
#include "session/wire_bytes.h"
#include "session/wireframe.h"

namespace kx::vexa {

// First guard of cUnprotectBootloader; its second guard is kWriteGuard.
inline constexpr std::uint32_t kUnprotectGuard = 0xB007C0DE;

// cUnprotectBootloader, 24 bytes: 0 board index, 4 guard, 8 write guard.
// Answered by sStatusResp.
struct sUnprotectBootloader {
    static constexpr std::uint16_t kCommand = cUnprotectBootloader;
    std::uint32_t boardIndex = 0;
    std::uint32_t guard = kUnprotectGuard;
    std::uint32_t writeGuard = kWriteGuard;

    std::size_t PayloadSize() const { return 12; }
    bool Fits() const { return true; }
    void Write(cByteWriter& w) const;
    static std::optional<sUnprotectBootloader> Read(const cByteReader& payload);
};

// Sub-commands of cReflashBoard (u32 at payload offset 0).
inline constexpr std::uint32_t kReflashStart = 1;
inline constexpr std::uint32_t kReflashContinue = 2;

// cReflashBoard start: 0 sub-command 1, 4 board index, 8 total image size in
// bytes (header included), 12 the image's header block (whose own first u32
// is its length N), then 4 zero bytes: 28 + N bytes. Read takes the block as
// everything between offset 12 and the last 4 bytes.
struct sReflashStart {
    static constexpr std::uint16_t kCommand = cReflashBoard;
    std::uint32_t boardIndex = 0;
    std::uint32_t totalSize = 0;
    cByteSpan headerBlock;

    std::size_t PayloadSize() const { return 16 + headerBlock.size(); }
    bool Fits() const;
    void Write(cByteWriter& w) const;
    static std::optional<sReflashStart> Read(const cByteReader& payload);
    // The block's own length field (its first u32; missing bytes count as 0).
    std::uint32_t DeclaredHeaderSize() const { return cByteReader(headerBlock).U32(0); }
};

// cReflashBoard continue: 0 sub-command 2, 4 board index, 8 block length L,
// 12 write guard, 16 L image bytes: 28 + L bytes. At most kMaxPayloadSize -
// 16 = 6116 image bytes fit one frame.
struct sReflashContinue {
    static constexpr std::uint16_t kCommand = cReflashBoard;
    static constexpr std::size_t kMaxBlock = kMaxPayloadSize - 16;
    std::uint32_t boardIndex = 0;
    std::uint32_t guard = kWriteGuard;
    cByteSpan block;                   // the length field is block.size()
    std::uint32_t declaredLength = 0;  // filled by Read: the length as sent

    std::size_t PayloadSize() const { return 16 + block.size(); }
    bool Fits() const { return block.size() <= kMaxBlock; }
    void Write(cByteWriter& w) const;
    static std::optional<sReflashContinue> Read(const cByteReader& payload);
};

using tReflashRequest = std::variant<sReflashStart, sReflashContinue>;
// By sub-command; none for another sub-command or a payload too short.
std::optional<tReflashRequest> ReadReflashRequest(const cByteReader& payload);

// cReflashBoardResp, 24 bytes: 0 retval, 4 unused, 8 the number of image
// bytes the device wants next (0: it has all). Read needs that count: a
// response without it must not pass for "done".
struct sReflashResp {
    std::uint32_t retval = eSuccess;
    std::uint32_t nextLength = 0;

    std::size_t PayloadSize() const { return 12; }
    bool Fits() const { return true; }
    void Write(cByteWriter& w) const;
    static std::optional<sReflashResp> Read(const cByteReader& payload);
};

}  // namespace kx::vexa
