// Payloads of the table commands of a channel endpoint: add an entry (pass
// and block filters, ISO 15765 flow-control filters, periodic messages,
// repeat messages, J1939 protected addresses), remove one, clear a table.
// Every payload starts with the u32 table id (eTableId).
//
// Payload types follow the shape described in session/wireframe.h; Read
// fails for a payload of another table. Payload offsets in the comments;
// frame offset = payload offset + 12.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <variant>

#include "session/vexa_codes.h"
#include "session/wire_bytes.h"
#include "session/wireframe.h"

namespace kx::vexa {

// Filter kinds on the wire (u8 at payload 6).
inline constexpr std::uint8_t kFilterKindPass = 1;
inline constexpr std::uint8_t kFilterKindBlock = 2;

// Tables 0 (pass) and 1 (block): 4 flags u16 (only CAN_29BIT_ID, 0x100, of
// the mask message's TxFlags), 6 filter kind u8, 7 pattern length P u8, 8
// the mask data (M bytes), 8+M the pattern data (P bytes): 20 + M + P bytes.
// M is not carried; it is what the frame holds besides the pattern.
struct sTableAddFilter {
    static constexpr std::uint16_t kCommand = cTableAddEntry;
    static constexpr std::uint16_t kFlagsMask = 0x0100;
    std::uint32_t table = eTablePassFilter;
    std::uint16_t flags = 0;
    std::uint8_t filterKind = kFilterKindPass;
    cByteSpan mask;
    cByteSpan pattern;  // P is pattern.size()
    // Filled by Read: P as sent. When it exceeds what the frame holds, the
    // pattern is clipped and the mask is empty.
    std::uint8_t declaredPatternSize = 0;

    // The flags field for a mask message's TxFlags.
    static constexpr std::uint16_t FlagsFromTxFlags(std::uint32_t txFlags) {
        return static_cast<std::uint16_t>(txFlags & kFlagsMask);
    }

    std::size_t PayloadSize() const { return 8 + mask.size() + pattern.size(); }
    bool Fits() const;
    void Write(cByteWriter& w) const;
    static std::optional<sTableAddFilter> Read(const cByteReader& payload);
};

// Table 2, 31 bytes: 4 TxFlags of the flow-control message, 8 first data byte
// of the mask message, 9 the pattern message's data (5 bytes, zero-filled),
// 14 the flow-control message's data (5 bytes, zero-filled).
struct sTableAddFlowControl {
    static constexpr std::uint16_t kCommand = cTableAddEntry;
    static constexpr std::size_t kIdSize = 5;  // CAN identifier and extended address
    std::uint32_t txFlags = 0;
    std::uint8_t maskByte = 0;
    std::array<std::uint8_t, kIdSize> pattern{};
    std::array<std::uint8_t, kIdSize> flowControl{};

    // From the three messages' data: the first kIdSize bytes of each (longer
    // data is cut, shorter is zero-filled), the mask's first byte.
    static sTableAddFlowControl FromMessages(std::uint32_t flowControlTxFlags, cByteSpan maskData,
                                             cByteSpan patternData, cByteSpan flowControlData);

    std::size_t PayloadSize() const { return 4 + 4 + 1 + 2 * kIdSize; }
    bool Fits() const { return true; }
    void Write(cByteWriter& w) const;
    static std::optional<sTableAddFlowControl> Read(const cByteReader& payload);
};

// Table 4, periodic message: 4 TimeInterval (ms), 8 TxFlags, 12 DataSize D
// u8, 13 the D data bytes: 25 + D bytes.
struct sTableAddPeriodic {
    static constexpr std::uint16_t kCommand = cTableAddEntry;
    std::uint32_t interval = 0;
    std::uint32_t txFlags = 0;
    cByteSpan data;                     // D is data.size()
    std::uint8_t declaredDataSize = 0;  // filled by Read: D as sent

    std::size_t PayloadSize() const { return 13 + data.size(); }
    bool Fits() const { return data.size() <= 0xFF; }
    void Write(cByteWriter& w) const;
    static std::optional<sTableAddPeriodic> Read(const cByteReader& payload);
};

// Table 5, repeat message (the START_REPEAT_MESSAGE setup: element 0 the
// message to repeat, element 1 the pattern, element 2 the mask): 4
// TimeInterval, 8 TxFlags of the message, 12 message DataSize u8, 13 mask
// DataSize u8, 14 Condition u8, 15 the message data, then the mask data,
// then the pattern data, whose size is not carried (the rest of the frame):
// 27 + the three sizes.
struct sTableAddRepeat {
    static constexpr std::uint16_t kCommand = cTableAddEntry;
    std::uint32_t interval = 0;
    std::uint32_t txFlags = 0;
    std::uint8_t condition = 0;  // REPEAT_MESSAGE_UNTIL_MATCH or REPEAT_MESSAGE_WHILE_MATCH
    cByteSpan message;
    cByteSpan mask;
    cByteSpan pattern;
    // Filled by Read: the two sizes as sent; message and mask are clipped to
    // what the frame holds, in that order.
    std::uint8_t declaredMessageSize = 0;
    std::uint8_t declaredMaskSize = 0;

    std::size_t PayloadSize() const { return 15 + message.size() + mask.size() + pattern.size(); }
    bool Fits() const;
    void Write(cByteWriter& w) const;
    static std::optional<sTableAddRepeat> Read(const cByteReader& payload);
};

// Table 6, a J1939 protected address, 25 bytes: 4 the address, 5 the 8 bytes
// of the NAME in the caller's order. Added with cTableAddEntry and removed
// with cTableRemoveEntry carrying the same 9 bytes.
template <std::uint16_t Command>
struct tProtectedAddress {
    static constexpr std::uint16_t kCommand = Command;
    std::uint8_t address = 0xFF;
    std::array<std::uint8_t, 8> name{};

    std::size_t PayloadSize() const { return 13; }
    bool Fits() const { return true; }
    void Write(cByteWriter& w) const {
        w.U32(eTableProtectedAddress);
        w.U8(address);
        w.Bytes(cByteSpan(name.data(), name.size()));
    }
    static std::optional<tProtectedAddress> Read(const cByteReader& p) {
        if (!p.Has(0, 13) || p.U32(0) != eTableProtectedAddress) return std::nullopt;
        tProtectedAddress out;
        out.address = p.U8(4);
        for (std::size_t i = 0; i < out.name.size(); ++i) out.name[i] = p.U8(5 + i);
        return out;
    }
};
using sTableAddProtected = tProtectedAddress<cTableAddEntry>;
using sTableRemoveProtected = tProtectedAddress<cTableRemoveEntry>;

using tTableAddEntry =
    std::variant<sTableAddFilter, sTableAddFlowControl, sTableAddPeriodic, sTableAddRepeat, sTableAddProtected>;
// By table id; none for an unknown table or a payload too short.
std::optional<tTableAddEntry> ReadTableAddEntry(const cByteReader& payload);

// cTableAddEntryResp, 24 bytes: 0 retval, 4 unused, 8 the device's handle of
// the new entry, by which removals and indications name it. Read needs the
// handle.
struct sTableAddEntryResp {
    std::uint32_t retval = eSuccess;
    std::uint32_t handle = 0;

    std::size_t PayloadSize() const { return 12; }
    bool Fits() const { return true; }
    void Write(cByteWriter& w) const;
    static std::optional<sTableAddEntryResp> Read(const cByteReader& payload);
};

// cTableRemoveEntry for every table but 6, 20 bytes: 0 table, 4 entry handle.
// Answered by sStatusResp.
struct sTableRemoveEntry {
    static constexpr std::uint16_t kCommand = cTableRemoveEntry;
    std::uint32_t table = 0;
    std::uint32_t handle = 0;

    std::size_t PayloadSize() const { return 8; }
    bool Fits() const { return table != eTableProtectedAddress; }
    void Write(cByteWriter& w) const;
    static std::optional<sTableRemoveEntry> Read(const cByteReader& payload);
};

using tTableRemoveEntry = std::variant<sTableRemoveEntry, sTableRemoveProtected>;
std::optional<tTableRemoveEntry> ReadTableRemoveEntry(const cByteReader& payload);

// cTableClear, 16 bytes: 0 table. Answered by sStatusResp.
struct sTableClear {
    static constexpr std::uint16_t kCommand = cTableClear;
    std::uint32_t table = 0;

    std::size_t PayloadSize() const { return 4; }
    bool Fits() const { return true; }
    void Write(cByteWriter& w) const;
    static std::optional<sTableClear> Read(const cByteReader& payload);
};

}  // namespace kx::vexa
