// Requests without a payload, and the response that carries only a retval.
//
// Payload types follow the shape described in session/wireframe.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "session/vexa_codes.h"
#include "session/wire_bytes.h"

namespace kx::vexa {

// A request with an empty payload: a 12-byte frame.
template <std::uint16_t Command>
struct tEmptyRequest {
    static constexpr std::uint16_t kCommand = Command;

    std::size_t PayloadSize() const { return 0; }
    bool Fits() const { return true; }
    void Write(cByteWriter&) const {}
    static std::optional<tEmptyRequest> Read(const cByteReader&) { return tEmptyRequest{}; }
};

// Device level, to the main board.
using sOpenDevice = tEmptyRequest<cOpenDevice>;
using sCloseDevice = tEmptyRequest<cCloseDevice>;
using sResetBoard = tEmptyRequest<cResetBoard>;
using sJumpToFirmware = tEmptyRequest<cJumpToFirmware>;
using sEchoPacket = tEmptyRequest<cEchoPacket>;
using sGetBoardInfo = tEmptyRequest<cGetBoardInfo>;
// To the channel's address.
using sCloseChannel = tEmptyRequest<cCloseChannel>;

// retval u32, 4 bytes unused, then, when the device explains a refusal, its
// 8-bit text with a NUL at payload offset 8. Built with no text it is the
// shortest response the library accepts (20 bytes). Answers every request
// whose response carries nothing else, and reads the retval of any response.
struct sStatusResp {
    std::uint32_t retval = eSuccess;
    std::optional<std::string> text;

    std::size_t PayloadSize() const;
    bool Fits() const;
    void Write(cByteWriter& w) const;
    // Needs the 4 retval bytes. The text is absent when the payload ends at
    // or before offset 8; it runs to its first NUL or to the frame end.
    static std::optional<sStatusResp> Read(const cByteReader& payload);
};

}  // namespace kx::vexa
