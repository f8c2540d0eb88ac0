#include "channels/kline_rules.h"

#include "diag/dumps.h"
#include "diag/log.h"
#include "errors.h"
#include "session/vexa_codes.h"
#include "wformat.h"

namespace kx {

namespace {

constexpr std::uint32_t kMinBaud = 5, kMaxBaud = 500000;
// The most bytes a device table entry (periodic or repeat) carries.
constexpr std::uint32_t kMaxTableEntryData = 0xFF;

struct sKwpFormat {
    const wchar_t* name;
    std::uint32_t writeMin, writeMax;
    std::uint32_t periodicMin, periodicMax;
};

// By format index: bit 0 a separate length byte, bit 1 target and source,
// bit 2 the checksum byte supplied by the application.
constexpr sKwpFormat kKwpFormats[8] = {
    {L"FMT DATA [CS]", 2, 64, 2, 12},
    {L"FMT LEN DATA [CS]", 3, 257, 3, 12},
    {L"FMT TGT SRC DATA [CS]", 4, 66, 4, 12},
    {L"FMT TGT SRC LEN DATA [CS]", 5, 259, 5, 12},
    {L"FMT DATA CS", 3, 65, 3, 12},
    {L"FMT LEN DATA CS", 4, 258, 4, 12},
    {L"FMT TGT SRC DATA CS", 5, 67, 5, 12},
    {L"FMT TGT SRC LEN DATA CS", 6, 260, 6, 12},
};

[[noreturn]] void InvalidMsg(const std::wstring& text) { throw j2534Error(nullptr, ERR_INVALID_MSG, text); }

// The length the header gives: the length field, or the separate length
// byte after FMT (and after TGT SRC), plus the header and checksum bytes
// the message itself carries.
std::uint32_t SpecifiedLength(const std::uint8_t* data, std::uint32_t index) {
    const std::uint32_t header = 1 + ((index & 2) ? 2 : 0);  // FMT [TGT SRC]
    const std::uint32_t checksum = (index & 4) ? 1 : 0;
    if (index & 1) return data[header] + header + 1 + checksum;  // LEN byte
    return (data[0] & 0x3Fu) + header + checksum;
}

// Message bytes and the checksum byte must lie inside the frame.
bool InsideFrame(const vexa::sRxRecord& record, const wchar_t* protocol) {
    if (record.declaredByteCount <= record.data.size()) return true;
    Log().Line(L"!! Discarding %s message. Record claims %d bytes, the frame holds %d", protocol,
               static_cast<std::int32_t>(record.declaredByteCount), static_cast<std::int32_t>(record.data.size()));
    return false;
}

void LogRecordDump(const vexa::sRxRecord& record) {
    if (Log().IsOn()) DumpHex(record.data.data(), record.data.size());
}

// The checksum step shared by both protocols.
bool ChecksumMatches(vexa::sRxRecord& record, const sKLineRxPolicy& policy, const wchar_t* protocol) {
    if (record.trailing.empty()) {
        Log().Line(L"!! Discarding %s message. No checksum byte after %d message bytes", protocol,
                   static_cast<std::int32_t>(record.data.size()));
        return false;
    }
    const std::uint8_t received = record.trailing[0];
    const std::uint8_t calculated = KLineChecksum(record.data, policy.sevenBit);
    if (received == calculated) return true;
    if (policy.sniff) {
        record.status |= kKLineRxError;
        return true;
    }
    Log().Line(L"!! Discarding %s message. Last Msg Byte %02X != calculated CS %02X", protocol, received, calculated);
    return false;
}

}  // namespace

bool IsValidKLineBaudRate(std::uint32_t baud) { return baud >= kMinBaud && baud <= kMaxBaud; }

std::uint8_t KLineChecksum(vexa::cByteSpan bytes, bool sevenBit) {
    std::uint32_t sum = 0;
    for (std::uint8_t b : bytes) sum += b;
    return static_cast<std::uint8_t>(sevenBit ? (sum & 0x7F) : (sum & 0xFF));
}

sKwpHeaderRule AnalyseKwpHeader(const std::uint8_t* data, std::uint32_t size, bool periodic, bool checksumDisabled) {
    if (size == 0) InvalidMsg(L"DataSize 0 is invalid for ISO14230");
    const std::uint8_t fmt = data[0];
    const std::uint32_t mode = fmt >> 6;
    sKwpHeaderRule rule;
    if (mode == 1) {
        if (periodic) rule.maximum = kMaxTableEntryData;
        return rule;
    }
    std::uint32_t index = 0;
    if ((fmt & 0x3F) == 0) index += 1;
    if (mode >= 2) index += 2;
    if (checksumDisabled) index += 4;
    const sKwpFormat& format = kKwpFormats[index];
    rule.format = format.name;
    rule.minimum = periodic ? format.periodicMin : format.writeMin;
    rule.maximum = periodic ? format.periodicMax : format.writeMax;
    if (size < rule.minimum) InvalidMsg(wformat(L"Minimum size is %d for %s", rule.minimum, format.name));
    rule.specified = SpecifiedLength(data, index);
    if (size != rule.specified)
        InvalidMsg(wformat(L"Header (%d) != Length (%d) for %s", rule.specified, size, format.name));
    return rule;
}

bool CheckIso9141Record(vexa::sRxRecord& record, const sKLineRxPolicy& policy) {
    if (!InsideFrame(record, L"ISO9141")) return false;
    if ((record.status & kKLineRxError) && !policy.sniff) {
        Log().Line(L"!! Discarding ISO9141 message with RX error, Size = %lu",
                   static_cast<unsigned long>(record.data.size()));
        LogRecordDump(record);
        return false;
    }
    if (policy.checksumDisabled) return true;
    if (record.busByteCount < 2 && !policy.sniff) {
        Log().Line(L"!! Discarding ISO9141 message. Short Rx, only %02X bytes", record.busByteCount);
        return false;
    }
    return ChecksumMatches(record, policy, L"ISO9141");
}

bool CheckIso14230Record(vexa::sRxRecord& record, const sKLineRxPolicy& policy) {
    if (!InsideFrame(record, L"ISO14230")) return false;
    const auto count = static_cast<std::uint32_t>(record.data.size());
    if ((record.status & kKLineRxError) && !policy.sniff) {
        Log().Line(L"!! Discarding ISO14230 message with RX error, Size = %lu", static_cast<unsigned long>(count));
        LogRecordDump(record);
        return false;
    }
    sKwpHeaderRule rule;
    try {
        rule = AnalyseKwpHeader(record.data.data(), count, false, policy.checksumDisabled);
    } catch (const j2534Error& e) {
        Log().Line(L"!! ISO14230: %s", e.TextString());
        return false;
    }
    if (!policy.sniff && (count < rule.minimum || count > rule.maximum)) {
        Log().Line(L"!! Discarding ISO14230 message. Size was %d must be between %d and %d", count, rule.minimum,
                   rule.maximum);
        return false;
    }
    if (policy.checksumDisabled) return true;
    if (record.busByteCount < 2) {
        Log().Line(L"!! Discarding ISO14230 message. Short Rx, only %d bytes", record.busByteCount);
        return false;
    }
    return ChecksumMatches(record, policy, L"ISO14230");
}

sFiveBaudOutcome ReadFiveBaudReport(std::uint32_t retval, std::uint32_t count, vexa::cByteSpan bytes,
                                    std::uint32_t capacity) {
    sFiveBaudOutcome out;
    // A report that claims bytes its frame does not hold is read as far as it goes.
    std::uint32_t n = count;
    if (n > bytes.size()) {
        Log().Line(L"!! 5 baud init reply claims %d bytes, holds %d", n, static_cast<std::int32_t>(bytes.size()));
        n = static_cast<std::uint32_t>(bytes.size());
    }
    const auto fail = [&out](const std::wstring& text) {
        out.status = ERR_FAILED;
        out.text = text;
        return out;
    };
    if (n == 0) return fail(L"Couldn't transmit address (network fault?)");
    if (n == 1) return fail(L"Sent 5 baud init, got no response");
    const std::uint8_t sync = bytes[1];
    if (n == 2) return fail(wformat(L"Got sync byte '0x%02x' but no keyword", sync));
    Log().Line(L"   Got sync byte '0x%02x'", sync);
    out.key[0] = bytes[2];
    if (n == 3) {
        Log().Line(L"   Got only one byte of the keyword '0x%02x'", bytes[2]);
        out.keyBytes = capacity >= 1 ? 1 : 0;
        return fail(L"Only got 1 byte of the keyword");
    }
    out.key[1] = bytes[3];
    Log().Line(L"   Got both bytes of the keyword '%02x %02x'", bytes[2], bytes[3]);
    if (n == 5) Log().Line(L"   Got additional byte '%02x'", bytes[4]);
    if (n >= 6) Log().Line(L"   Got additional bytes '%02x %02x'", bytes[4], bytes[5]);
    if (n > 6) Log().Line(L"   More than expected bytes (%d)", n - 6);
    out.keyBytes = capacity >= 2 ? 2 : capacity;
    if (retval != vexa::eSuccess) return fail(wformat(L"Failed (%d) despite getting both KeyBytes", retval));
    return out;
}

}  // namespace kx
