/*
 * Builds and reads the payloads that add, remove and clear table entries. ReadTableAddEntry picks
 * the entry type from the table id in the first u32, while ReadTableRemoveEntry tries its two
 * types in turn. Where a layout leaves out the size of one variable part, Read works it out from
 * the payload's length, so such a payload must be passed without extra bytes at its end.
 */
#include "session/payload_tables.h"

#include <algorithm>

namespace kx::vexa {

// The pattern length travels in one byte, hence the 0xFF limit. The mask length isn't sent, so
// only the total payload size bounds it.
bool sTableAddFilter::Fits() const {
    return (table == eTablePassFilter || table == eTableBlockFilter) && pattern.size() <= 0xFF &&
           PayloadSize() <= kMaxPayloadSize;
}
void sTableAddFilter::Write(cByteWriter& w) const {
    w.U32(table);
    w.U16(flags);
    w.U8(filterKind);
    w.U8(static_cast<std::uint8_t>(pattern.size()));
    w.Bytes(mask);
    w.Bytes(pattern);
}
std::optional<sTableAddFilter> sTableAddFilter::Read(const cByteReader& p) {
    if (!p.Has(0, 8)) return std::nullopt;
    const std::uint32_t table = p.U32(0);
    if (table != eTablePassFilter && table != eTableBlockFilter) return std::nullopt;
    sTableAddFilter out;
    out.table = table;
    out.flags = p.U16(4);
    out.filterKind = p.U8(6);
    out.declaredPatternSize = p.U8(7);
    const std::size_t held = p.Size() - 8;
    // An 18-byte payload holds 10 bytes after the fixed part. With a declared pattern of 4 the
    // mask gets 6 bytes from offset 8 and the pattern starts at 14. With a declared 12 the
    // subtraction would wrap, so the other branch gives all 10 to the pattern.
    if (out.declaredPatternSize <= held) {
        const std::size_t maskSize = held - out.declaredPatternSize;
        out.mask = p.Bytes(8, maskSize);
        out.pattern = p.Bytes(8 + maskSize, out.declaredPatternSize);
    } else {
        out.pattern = p.Rest(8);
    }
    return out;
}

sTableAddFlowControl sTableAddFlowControl::FromMessages(std::uint32_t flowControlTxFlags, cByteSpan maskData,
                                                        cByteSpan patternData, cByteSpan flowControlData) {
    sTableAddFlowControl out;
    out.txFlags = flowControlTxFlags;
    out.maskByte = maskData.empty() ? 0 : maskData[0];
    // The arrays start zeroed, so a 4-byte identifier leaves the fifth byte 0; the minimum keeps
    // the copy inside both the source and the array.
    std::copy_n(patternData.begin(), std::min(patternData.size(), kIdSize), out.pattern.begin());
    std::copy_n(flowControlData.begin(), std::min(flowControlData.size(), kIdSize), out.flowControl.begin());
    return out;
}
void sTableAddFlowControl::Write(cByteWriter& w) const {
    w.U32(eTableFlowControl);
    w.U32(txFlags);
    w.U8(maskByte);
    w.Bytes(cByteSpan(pattern.data(), pattern.size()));
    w.Bytes(cByteSpan(flowControl.data(), flowControl.size()));
}
std::optional<sTableAddFlowControl> sTableAddFlowControl::Read(const cByteReader& p) {
    sTableAddFlowControl out;
    // A default object serves for the length because this layout has a fixed size: 4 + 4 + 1 + 2 *
    // 5 = 19 bytes.
    if (!p.Has(0, out.PayloadSize()) || p.U32(0) != eTableFlowControl) return std::nullopt;
    out.txFlags = p.U32(4);
    out.maskByte = p.U8(8);
    for (std::size_t i = 0; i < kIdSize; ++i) {
        out.pattern[i] = p.U8(9 + i);
        // The pattern fills offsets 9 to 13 and the flow-control data 14 to 18.
        out.flowControl[i] = p.U8(9 + kIdSize + i);
    }
    return out;
}

void sTableAddPeriodic::Write(cByteWriter& w) const {
    w.U32(eTablePeriodic);
    w.U32(interval);
    w.U32(txFlags);
    // Fits must hold first: 256 data bytes would be declared as 0.
    w.U8(static_cast<std::uint8_t>(data.size()));
    w.Bytes(data);
}
std::optional<sTableAddPeriodic> sTableAddPeriodic::Read(const cByteReader& p) {
    if (!p.Has(0, 13) || p.U32(0) != eTablePeriodic) return std::nullopt;
    sTableAddPeriodic out;
    out.interval = p.U32(4);
    out.txFlags = p.U32(8);
    out.declaredDataSize = p.U8(12);
    out.data = p.Bytes(13, out.declaredDataSize);
    return out;
}

bool sTableAddRepeat::Fits() const {
    return message.size() <= 0xFF && mask.size() <= 0xFF && PayloadSize() <= kMaxPayloadSize;
}
void sTableAddRepeat::Write(cByteWriter& w) const {
    w.U32(eTableRepeat);
    w.U32(interval);
    w.U32(txFlags);
    w.U8(static_cast<std::uint8_t>(message.size()));
    w.U8(static_cast<std::uint8_t>(mask.size()));
    w.U8(condition);
    w.Bytes(message);
    w.Bytes(mask);
    w.Bytes(pattern);
}
std::optional<sTableAddRepeat> sTableAddRepeat::Read(const cByteReader& p) {
    if (!p.Has(0, 15) || p.U32(0) != eTableRepeat) return std::nullopt;
    sTableAddRepeat out;
    out.interval = p.U32(4);
    out.txFlags = p.U32(8);
    out.declaredMessageSize = p.U8(12);
    out.declaredMaskSize = p.U8(13);
    out.condition = p.U8(14);
    std::size_t at = 15;
    out.message = p.Bytes(at, out.declaredMessageSize);
    // Advances by the bytes really taken, not by the declared size, so the position stays inside
    // the payload. In 25 bytes with sizes 4 and 4, the mask starts at 19 and the pattern is the 2
    // bytes from 23. With a declared message of 12, the message gets 10 and the other two are
    // empty.
    at += out.message.size();
    out.mask = p.Bytes(at, out.declaredMaskSize);
    at += out.mask.size();
    out.pattern = p.Rest(at);
    return out;
}

std::optional<tTableAddEntry> ReadTableAddEntry(const cByteReader& p) {
    if (!p.Has(0, 4)) return std::nullopt;
    switch (p.U32(0)) {
        case eTablePassFilter:
        case eTableBlockFilter:
            if (auto e = sTableAddFilter::Read(p)) return tTableAddEntry(*e);
            break;
        case eTableFlowControl:
            if (auto e = sTableAddFlowControl::Read(p)) return tTableAddEntry(*e);
            break;
        case eTablePeriodic:
            if (auto e = sTableAddPeriodic::Read(p)) return tTableAddEntry(*e);
            break;
        case eTableRepeat:
            if (auto e = sTableAddRepeat::Read(p)) return tTableAddEntry(*e);
            break;
        case eTableProtectedAddress:
            if (auto e = sTableAddProtected::Read(p)) return tTableAddEntry(*e);
            break;
        default:
            break;
    }
    return std::nullopt;
}

void sTableAddEntryResp::Write(cByteWriter& w) const {
    w.U32(retval);
    w.U32(0);
    w.U32(handle);
}
std::optional<sTableAddEntryResp> sTableAddEntryResp::Read(const cByteReader& p) {
    if (!p.Has(0, 12)) return std::nullopt;
    return sTableAddEntryResp{p.U32(0), p.U32(8)};
}

void sTableRemoveEntry::Write(cByteWriter& w) const {
    w.U32(table);
    w.U32(handle);
}
std::optional<sTableRemoveEntry> sTableRemoveEntry::Read(const cByteReader& p) {
    // Protected addresses are removed by address and NAME, not by handle; without this test those
    // bytes would be taken for a handle.
    if (!p.Has(0, 8) || p.U32(0) == eTableProtectedAddress) return std::nullopt;
    return sTableRemoveEntry{p.U32(0), p.U32(4)};
}

std::optional<tTableRemoveEntry> ReadTableRemoveEntry(const cByteReader& p) {
    // A protected-address removal that is too short fails here and is refused by the next attempt
    // as well, so it gives no entry at all.
    if (auto e = sTableRemoveProtected::Read(p)) return tTableRemoveEntry(*e);
    if (auto e = sTableRemoveEntry::Read(p)) return tTableRemoveEntry(*e);
    return std::nullopt;
}

void sTableClear::Write(cByteWriter& w) const { w.U32(table); }
// Any table id is accepted here; the caller has to decide whether it names a known table.
std::optional<sTableClear> sTableClear::Read(const cByteReader& p) {
    if (!p.Has(0, 4)) return std::nullopt;
    return sTableClear{p.U32(0)};
}

}  // namespace kx::vexa
