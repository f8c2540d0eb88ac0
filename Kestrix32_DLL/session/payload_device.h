// Payloads of the device commands: values, strings, pins and the device's
// non-volatile storage. Values and pins also go to channel addresses.
//
// Payload types follow the shape described in session/wireframe.h. Payload
// offsets in the comments; frame offset = payload offset + 12.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "session/vexa_codes.h"
#include "session/wire_bytes.h"

namespace kx::vexa {

// The device refuses every data write that does not carry this value (and
// the bootloader unprotect, as its second guard).
inline constexpr std::uint32_t kWriteGuard = 0x5743A9E1;
// Data area 1: the device's non-volatile storage.
inline constexpr std::uint32_t kDataAreaNonVolatile = 1;

// cSetValue, 20 bytes: 0 parameter id, 4 value. Answered by sStatusResp.
struct sSetValue {
    static constexpr std::uint16_t kCommand = cSetValue;
    std::uint32_t parameter = 0;
    std::uint32_t value = 0;

    std::size_t PayloadSize() const { return 8; }
    bool Fits() const { return true; }
    void Write(cByteWriter& w) const;
    static std::optional<sSetValue> Read(const cByteReader& payload);
};

// cGetValue, 16 bytes: 0 parameter id.
struct sGetValue {
    static constexpr std::uint16_t kCommand = cGetValue;
    std::uint32_t parameter = 0;

    std::size_t PayloadSize() const { return 4; }
    bool Fits() const { return true; }
    void Write(cByteWriter& w) const;
    static std::optional<sGetValue> Read(const cByteReader& payload);
};

// cGetValueResp, 28 bytes: 0 retval, 4..11 unused, 12 value. Read needs the value.
struct sGetValueResp {
    std::uint32_t retval = eSuccess;
    std::uint32_t value = 0;

    std::size_t PayloadSize() const { return 16; }
    bool Fits() const { return true; }
    void Write(cByteWriter& w) const;
    static std::optional<sGetValueResp> Read(const cByteReader& payload);
};

// cSetPin, 24 bytes: 0 connect (1) or disconnect (0), 4 pin A, 8 pin B.
// Answered by sStatusResp.
struct sSetPin {
    static constexpr std::uint16_t kCommand = cSetPin;
    static constexpr std::uint32_t kConnect = 1;
    static constexpr std::uint32_t kDisconnect = 0;
    std::uint32_t connect = kConnect;
    std::uint32_t pinA = 0;
    std::uint32_t pinB = 0;

    std::size_t PayloadSize() const { return 12; }
    bool Fits() const { return true; }
    void Write(cByteWriter& w) const;
    static std::optional<sSetPin> Read(const cByteReader& payload);
};

// cGetString, 16 bytes: 0 string id.
struct sGetString {
    static constexpr std::uint16_t kCommand = cGetString;
    std::uint32_t stringId = 0;

    std::size_t PayloadSize() const { return 4; }
    bool Fits() const { return true; }
    void Write(cByteWriter& w) const;
    static std::optional<sGetString> Read(const cByteReader& payload);
};

// cGetStringResp: 0 retval, 4..11 unused, 12 the 8-bit text and a NUL
// (25 + length bytes). Read needs the retval; the text runs to its first NUL
// or to the frame end, and is empty when the frame stops before offset 12.
struct sGetStringResp {
    std::uint32_t retval = eSuccess;
    std::string text;

    std::size_t PayloadSize() const { return 12 + text.size() + 1; }
    bool Fits() const;
    void Write(cByteWriter& w) const;
    static std::optional<sGetStringResp> Read(const cByteReader& payload);
};

// cGetData, 24 bytes: 0 data area, 4 byte offset, 8 byte count.
struct sGetData {
    static constexpr std::uint16_t kCommand = cGetData;
    std::uint32_t area = kDataAreaNonVolatile;
    std::uint32_t offset = 0;
    std::uint32_t count = 0;

    std::size_t PayloadSize() const { return 12; }
    bool Fits() const { return true; }
    void Write(cByteWriter& w) const;
    static std::optional<sGetData> Read(const cByteReader& payload);
};

// cGetDataResp: 0 retval, 4..15 unused, 16 the data (28 + count bytes).
// Read needs the retval; the data are what the frame holds from offset 16.
struct sGetDataResp {
    std::uint32_t retval = eSuccess;
    cByteSpan data;

    std::size_t PayloadSize() const { return 16 + data.size(); }
    bool Fits() const;
    void Write(cByteWriter& w) const;
    static std::optional<sGetDataResp> Read(const cByteReader& payload);
    // The first four data bytes as a u32 (the library reads one slot at a
    // time); none when the device sent fewer.
    std::optional<std::uint32_t> Word() const;
};

// cSetData: 0 data area, 4 byte offset, 8 byte count, 12 write guard, 16 the
// data (28 + count bytes). Answered by sStatusResp.
struct sSetData {
    static constexpr std::uint16_t kCommand = cSetData;
    std::uint32_t area = kDataAreaNonVolatile;
    std::uint32_t offset = 0;
    std::uint32_t guard = kWriteGuard;
    cByteSpan data;                   // the count field is data.size()
    std::uint32_t declaredCount = 0;  // filled by Read: the count as sent

    std::size_t PayloadSize() const { return 16 + data.size(); }
    bool Fits() const;
    void Write(cByteWriter& w) const;
    static std::optional<sSetData> Read(const cByteReader& payload);
};

}  // namespace kx::vexa
