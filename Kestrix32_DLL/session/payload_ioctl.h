// Payloads of cIoctl, the channel operations other than tables: K-line
// initialisations, clearing the device's queues, becoming bus master and
// asking whether a repeat message runs; and their responses. Every request
// payload starts with the u32 ioctl code (eIoctlCode).
//
// Payload types follow the shape described in session/wireframe.h; Read
// fails for a payload of another ioctl code. Payload offsets in the
// comments; frame offset = payload offset + 12. A response to cIoctl does not
// say which operation it answers: the requester reads it with the type of
// what it asked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <variant>

#include "session/payload_traffic.h"
#include "session/vexa_codes.h"
#include "session/wire_bytes.h"
#include "session/wireframe.h"

namespace kx::vexa {

// Five-baud initialisation, 17 bytes: 4 the target address u8.
// Answered by sFiveBaudInitResp.
struct sIoctlFiveBaudInit {
    static constexpr std::uint16_t kCommand = cIoctl;
    std::uint8_t address = 0;

    std::size_t PayloadSize() const { return 5; }
    bool Fits() const { return true; }
    void Write(cByteWriter& w) const;
    static std::optional<sIoctlFiveBaudInit> Read(const cByteReader& payload);
};

// Fast initialisation: 4 u32 1 when the caller wants the ECU's response, else
// 0; from 8 the layout of a cOutboundData payload: 8 TxFlags (0), 12 time-out
// (8000 ms), 16 request DataSize u16, 18 reserved u16, 20 the request data:
// 32 + DataSize bytes. Answered by sFastInitResp.
struct sIoctlFastInit {
    static constexpr std::uint16_t kCommand = cIoctl;
    static constexpr std::uint32_t kTimeoutMs = 8000;
    std::uint32_t wantResponse = 0;
    std::uint32_t txFlags = 0;
    std::uint32_t timeout = kTimeoutMs;
    std::uint16_t reserved = 0;
    cByteSpan data;                      // DataSize is data.size()
    std::uint16_t declaredDataSize = 0;  // filled by Read: DataSize as sent

    std::size_t PayloadSize() const { return 20 + data.size(); }
    bool Fits() const { return data.size() <= 0xFFFF && PayloadSize() <= kMaxPayloadSize; }
    void Write(cByteWriter& w) const;
    static std::optional<sIoctlFastInit> Read(const cByteReader& payload);
};

// An ioctl without arguments, 16 bytes. Answered by sStatusResp.
template <std::uint32_t Code>
struct tIoctlPlain {
    static constexpr std::uint16_t kCommand = cIoctl;
    static constexpr std::uint32_t kCode = Code;

    std::size_t PayloadSize() const { return 4; }
    bool Fits() const { return true; }
    void Write(cByteWriter& w) const { w.U32(Code); }
    static std::optional<tIoctlPlain> Read(const cByteReader& p) {
        if (!p.Has(0, 4) || p.U32(0) != Code) return std::nullopt;
        return tIoctlPlain{};
    }
};
using sIoctlClearTxQueue = tIoctlPlain<eIoctlClearTxQueue>;
// Clearing the receive queue: the session empties the channel's own receive
// FIFO when the successful response arrives.
using sIoctlClearRxQueue = tIoctlPlain<eIoctlClearRxQueue>;

// Become bus master, 17 bytes: 4 the channel's argument u8. Answered by sStatusResp.
struct sIoctlBecomeMaster {
    static constexpr std::uint16_t kCommand = cIoctl;
    std::uint8_t argument = 0;

    std::size_t PayloadSize() const { return 5; }
    bool Fits() const { return true; }
    void Write(cByteWriter& w) const;
    static std::optional<sIoctlBecomeMaster> Read(const cByteReader& payload);
};

// Is a repeat message running, 24 bytes: 4 reserved u32 (0), 8 the repeat
// entry's handle. Answered by sQueryRepeatResp.
struct sIoctlQueryRepeat {
    static constexpr std::uint16_t kCommand = cIoctl;
    std::uint32_t reserved = 0;
    std::uint32_t handle = 0;

    std::size_t PayloadSize() const { return 12; }
    bool Fits() const { return true; }
    void Write(cByteWriter& w) const;
    static std::optional<sIoctlQueryRepeat> Read(const cByteReader& payload);
};

using tIoctlRequest = std::variant<sIoctlFiveBaudInit, sIoctlFastInit, sIoctlClearTxQueue, sIoctlClearRxQueue,
                                   sIoctlBecomeMaster, sIoctlQueryRepeat>;
// By ioctl code; none for an unknown code or a payload too short.
std::optional<tIoctlRequest> ReadIoctlRequest(const cByteReader& payload);

// Response to the repeat query: 0 retval, 4 unused, 8 u8 nonzero while the
// repeat message runs (built as a u32: 24 bytes). Read needs that byte.
struct sQueryRepeatResp {
    std::uint32_t retval = eSuccess;
    bool running = false;

    std::size_t PayloadSize() const { return 12; }
    bool Fits() const { return true; }
    void Write(cByteWriter& w) const;
    static std::optional<sQueryRepeatResp> Read(const cByteReader& payload);
};

// Response to five-baud initialisation: 0 retval, 4 unused, 8 byte count N
// u32, 12 the bytes: the address as read back from the line, the sync byte,
// the two keyword bytes, then what the ECU sent after them (24 + N bytes).
// Read needs the count; the bytes are clipped to what the frame holds.
struct sFiveBaudInitResp {
    std::uint32_t retval = eSuccess;
    cByteSpan bytes;                  // N is bytes.size()
    std::uint32_t declaredCount = 0;  // filled by Read: N as sent

    std::size_t PayloadSize() const { return 12 + bytes.size(); }
    bool Fits() const { return PayloadSize() <= kMaxPayloadSize; }
    void Write(cByteWriter& w) const;
    static std::optional<sFiveBaudInitResp> Read(const cByteReader& payload);
};

// Response to fast initialisation: 0 retval, 4 unused, and when the caller
// wanted the ECU's response, its receive record from 8. Read needs the
// retval; the record is absent when the frame stops before its 12 fixed bytes.
struct sFastInitResp {
    std::uint32_t retval = eSuccess;
    std::optional<sRxRecord> record;

    std::size_t PayloadSize() const { return 8 + (record ? record->PayloadSize() : 0); }
    bool Fits() const { return (!record || record->Fits()) && PayloadSize() <= kMaxPayloadSize; }
    void Write(cByteWriter& w) const;
    static std::optional<sFastInitResp> Read(const cByteReader& payload);
};

}  // namespace kx::vexa
