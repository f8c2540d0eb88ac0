/*
 * Converts the payloads of the device commands to bytes and back. Each Write emits its fields in
 * order, and the matching Read fetches them from fixed offsets, so a change to one layout must be
 * made in both. A Read first checks that the part it requires is present and otherwise returns
 * none, which leaves the reaction to the caller.
 */
#include "session/payload_device.h"

#include "session/wireframe.h"

namespace kx::vexa {

void sSetValue::Write(cByteWriter& w) const {
    w.U32(parameter);
    w.U32(value);
}
std::optional<sSetValue> sSetValue::Read(const cByteReader& p) {
    if (!p.Has(0, 8)) return std::nullopt;
    return sSetValue{p.U32(0), p.U32(4)};
}

void sGetValue::Write(cByteWriter& w) const { w.U32(parameter); }
std::optional<sGetValue> sGetValue::Read(const cByteReader& p) {
    if (!p.Has(0, 4)) return std::nullopt;
    return sGetValue{p.U32(0)};
}

void sGetValueResp::Write(cByteWriter& w) const {
    w.U32(retval);
    // The eight zero bytes after the return value put the value at offset 12, where Read looks for
    // it.
    w.Zeros(8);
    w.U32(value);
}
std::optional<sGetValueResp> sGetValueResp::Read(const cByteReader& p) {
    if (!p.Has(0, 16)) return std::nullopt;
    return sGetValueResp{p.U32(0), p.U32(12)};
}

void sSetPin::Write(cByteWriter& w) const {
    w.U32(connect);
    w.U32(pinA);
    w.U32(pinB);
}
std::optional<sSetPin> sSetPin::Read(const cByteReader& p) {
    if (!p.Has(0, 12)) return std::nullopt;
    return sSetPin{p.U32(0), p.U32(4), p.U32(8)};
}

void sGetString::Write(cByteWriter& w) const { w.U32(stringId); }
std::optional<sGetString> sGetString::Read(const cByteReader& p) {
    if (!p.Has(0, 4)) return std::nullopt;
    return sGetString{p.U32(0)};
}

bool sGetStringResp::Fits() const { return PayloadSize() <= kMaxPayloadSize; }
void sGetStringResp::Write(cByteWriter& w) const {
    w.U32(retval);
    w.Zeros(8);
    w.Text(text);
}
std::optional<sGetStringResp> sGetStringResp::Read(const cByteReader& p) {
    // Only the return value is required, so a response that carries a code and no text can still
    // be read.
    if (!p.Has(0, 4)) return std::nullopt;
    return sGetStringResp{p.U32(0), p.Text(12)};
}

void sGetData::Write(cByteWriter& w) const {
    w.U32(area);
    w.U32(offset);
    w.U32(count);
}
std::optional<sGetData> sGetData::Read(const cByteReader& p) {
    if (!p.Has(0, 12)) return std::nullopt;
    return sGetData{p.U32(0), p.U32(4), p.U32(8)};
}

bool sGetDataResp::Fits() const { return PayloadSize() <= kMaxPayloadSize; }
void sGetDataResp::Write(cByteWriter& w) const {
    w.U32(retval);
    // Twelve bytes of filler here, against eight in the other responses, so the data begins at
    // offset 16.
    w.Zeros(12);
    w.Bytes(data);
}
std::optional<sGetDataResp> sGetDataResp::Read(const cByteReader& p) {
    // Data is optional at this point; Word does the check for a caller that needs four bytes.
    if (!p.Has(0, 4)) return std::nullopt;
    return sGetDataResp{p.U32(0), p.Rest(16)};
}
std::optional<std::uint32_t> sGetDataResp::Word() const {
    const cByteReader r(data);
    if (!r.Has(0, 4)) return std::nullopt;
    return r.U32(0);
}

bool sSetData::Fits() const { return PayloadSize() <= kMaxPayloadSize; }
void sSetData::Write(cByteWriter& w) const {
    w.U32(area);
    w.U32(offset);
    // The count comes from the data itself; declaredCount is filled by Read and not used for
    // writing.
    w.U32(static_cast<std::uint32_t>(data.size()));
    w.U32(guard);
    w.Bytes(data);
}
std::optional<sSetData> sSetData::Read(const cByteReader& p) {
    if (!p.Has(0, 16)) return std::nullopt;
    sSetData out;
    out.area = p.U32(0);
    out.offset = p.U32(4);
    // Kept beside the data as the count the sender stated, so a reader can compare it with the
    // bytes obtained.
    out.declaredCount = p.U32(8);
    out.guard = p.U32(12);
    out.data = p.Bytes(16, out.declaredCount);
    return out;
}

}  // namespace kx::vexa
