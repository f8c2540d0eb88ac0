/*
 * Turns channel operations into cIoctl payloads and back. Each request Write puts the ioctl code
 * first, and the matching Read returns nothing when the code differs or the fixed fields are cut
 * short, so ReadIoctlRequest can choose the type from that code. The response payloads carry no
 * code, and their Read functions test only the length.
 */
#include "session/payload_ioctl.h"

namespace kx::vexa {

void sIoctlFiveBaudInit::Write(cByteWriter& w) const {
    w.U32(eIoctlFiveBaudInit);
    w.U8(address);
}
std::optional<sIoctlFiveBaudInit> sIoctlFiveBaudInit::Read(const cByteReader& p) {
    // The length test comes first so that the code and the address are read only from bytes that
    // exist; bytes after the fifth are ignored.
    if (!p.Has(0, 5) || p.U32(0) != eIoctlFiveBaudInit) return std::nullopt;
    return sIoctlFiveBaudInit{p.U8(4)};
}

void sIoctlFastInit::Write(cByteWriter& w) const {
    w.U32(eIoctlFastInit);
    w.U32(wantResponse);
    w.U32(txFlags);
    w.U32(timeout);
    // Fits must hold before this call: the size field has 16 bits, so 65536 data bytes would be
    // declared as 0.
    w.U16(static_cast<std::uint16_t>(data.size()));
    w.U16(reserved);
    w.Bytes(data);
}
std::optional<sIoctlFastInit> sIoctlFastInit::Read(const cByteReader& p) {
    if (!p.Has(0, 20) || p.U32(0) != eIoctlFastInit) return std::nullopt;
    sIoctlFastInit out;
    out.wantResponse = p.U32(4);
    out.txFlags = p.U32(8);
    out.timeout = p.U32(12);
    out.declaredDataSize = p.U16(16);
    out.reserved = p.U16(18);
    // The declared size is kept beside the data so that a cut frame can be noticed. If 100 is
    // declared in a 30-byte payload, only 10 bytes follow offset 20.
    out.data = p.Bytes(20, out.declaredDataSize);
    return out;
}

void sIoctlBecomeMaster::Write(cByteWriter& w) const {
    w.U32(eIoctlBecomeMaster);
    w.U8(argument);
}
std::optional<sIoctlBecomeMaster> sIoctlBecomeMaster::Read(const cByteReader& p) {
    if (!p.Has(0, 5) || p.U32(0) != eIoctlBecomeMaster) return std::nullopt;
    return sIoctlBecomeMaster{p.U8(4)};
}

void sIoctlQueryRepeat::Write(cByteWriter& w) const {
    w.U32(eIoctlQueryRepeat);
    w.U32(reserved);
    w.U32(handle);
}
std::optional<sIoctlQueryRepeat> sIoctlQueryRepeat::Read(const cByteReader& p) {
    if (!p.Has(0, 12) || p.U32(0) != eIoctlQueryRepeat) return std::nullopt;
    return sIoctlQueryRepeat{p.U32(4), p.U32(8)};
}

std::optional<tIoctlRequest> ReadIoctlRequest(const cByteReader& p) {
    if (!p.Has(0, 4)) return std::nullopt;
    switch (p.U32(0)) {
        case eIoctlFiveBaudInit:
            if (auto r = sIoctlFiveBaudInit::Read(p)) return tIoctlRequest(*r);
            break;
        case eIoctlFastInit:
            if (auto r = sIoctlFastInit::Read(p)) return tIoctlRequest(*r);
            break;
        case eIoctlClearTxQueue:
            // The switch has already matched the code and the check above proved its 4 bytes,
            // which is all that the Read of a plain ioctl tests.
            return tIoctlRequest(sIoctlClearTxQueue{});
        case eIoctlClearRxQueue:
            return tIoctlRequest(sIoctlClearRxQueue{});
        case eIoctlBecomeMaster:
            if (auto r = sIoctlBecomeMaster::Read(p)) return tIoctlRequest(*r);
            break;
        case eIoctlQueryRepeat:
            if (auto r = sIoctlQueryRepeat::Read(p)) return tIoctlRequest(*r);
            break;
        default:
            break;
    }
    // Reached for an unknown code and also for a known one whose own Read failed, so the caller
    // can't tell these two cases apart.
    return std::nullopt;
}

void sQueryRepeatResp::Write(cByteWriter& w) const {
    w.U32(retval);
    w.U32(0);
    w.U32(running ? 1 : 0);
}
std::optional<sQueryRepeatResp> sQueryRepeatResp::Read(const cByteReader& p) {
    // Nine bytes are enough because only the byte at offset 8 is tested, although Write sends a
    // whole u32 there.
    if (!p.Has(0, 9)) return std::nullopt;
    return sQueryRepeatResp{p.U32(0), p.U8(8) != 0};
}

void sFiveBaudInitResp::Write(cByteWriter& w) const {
    w.U32(retval);
    w.U32(0);
    w.U32(static_cast<std::uint32_t>(bytes.size()));
    w.Bytes(bytes);
}
std::optional<sFiveBaudInitResp> sFiveBaudInitResp::Read(const cByteReader& p) {
    if (!p.Has(0, 12)) return std::nullopt;
    sFiveBaudInitResp out;
    out.retval = p.U32(0);
    out.declaredCount = p.U32(8);
    out.bytes = p.Bytes(12, out.declaredCount);
    return out;
}

void sFastInitResp::Write(cByteWriter& w) const {
    w.U32(retval);
    w.U32(0);
    if (record) record->Write(w);
}
std::optional<sFastInitResp> sFastInitResp::Read(const cByteReader& p) {
    if (!p.Has(0, 4)) return std::nullopt;
    // The retval alone is enough, so a short refusal still gives its code. Sub(8) lets the record
    // reader count its offsets from the record's own start.
    return sFastInitResp{p.U32(0), sRxRecord::Read(p.Sub(8))};
}

}  // namespace kx::vexa
