#include "session/payload_traffic.h"

#include "session/payload_status.h"

namespace kx::vexa {

void sOpenChannel::Write(cByteWriter& w) const {
    w.U32(connectFlags);
    w.U32(baudRate);
}
std::optional<sOpenChannel> sOpenChannel::Read(const cByteReader& p) {
    if (!p.Has(0, 8)) return std::nullopt;
    return sOpenChannel{p.U32(0), p.U32(4)};
}

void sOutboundData::Write(cByteWriter& w) const {
    w.U32(txFlags);
    w.U32(timeout);
    // The cast keeps only the low 16 bits, so the size on the wire is right only for data that
    // passes Fits().
    w.U16(static_cast<std::uint16_t>(data.size()));
    w.U16(extraDataIndex);
    w.Bytes(data);
}
std::optional<sOutboundData> sOutboundData::Read(const cByteReader& p) {
    // Only the 12 fixed bytes are required; a message cut short in its data still parses, so
    // compare declaredDataSize with data.size().
    if (!p.Has(0, 12)) return std::nullopt;
    sOutboundData out;
    out.txFlags = p.U32(0);
    out.timeout = p.U32(4);
    out.declaredDataSize = p.U16(8);
    out.extraDataIndex = p.U16(10);
    out.data = p.Bytes(12, out.declaredDataSize);
    return out;
}

cWireFrame MakeOutboundDataResp(const sFrameHeader& request, std::uint32_t retval, std::uint16_t firstDiscarded) {
    sFrameHeader header = ResponseHeaderFor(request);
    if (retval == eMsgDiscardedQueueFull) header.minTid = firstDiscarded;
    return MakeFrame(header, sStatusResp{retval, std::nullopt});
}

std::uint32_t QueuedBeforeDiscard(std::uint32_t messages, std::uint16_t firstDiscarded) {
    // A write of 5 counts down 5, 4, 3, 2, 1; a first discard at 2 means 5, 4 and 3 were queued,
    // and 5 - 2 = 3. Comparing first keeps the unsigned subtraction from wrapping when the value
    // exceeds the count. A value of 0 yields all 5.
    return firstDiscarded >= messages ? 0 : messages - firstDiscarded;
}

void sRxRecord::Write(cByteWriter& w) const {
    w.U32(status);
    w.U32(timestamp);
    w.U16(busByteCount);
    w.U16(static_cast<std::uint16_t>(data.size()));
    w.Bytes(data);
    w.Bytes(trailing);
}
std::optional<sRxRecord> sRxRecord::Read(const cByteReader& p) {
    if (!p.Has(0, 12)) return std::nullopt;
    sRxRecord out;
    out.status = p.U32(0);
    out.timestamp = p.U32(4);
    out.busByteCount = p.U16(8);
    out.declaredByteCount = p.U16(10);
    out.data = p.Bytes(12, out.declaredByteCount);
    out.trailing = p.Rest(12 + static_cast<std::size_t>(out.declaredByteCount));
    return out;
}

void sIndication::Write(cByteWriter& w) const {
    w.U32(code);
    w.U32(timestamp);
    w.Bytes(extra);
}
std::optional<sIndication> sIndication::Read(const cByteReader& p) {
    if (!p.Has(0, 8)) return std::nullopt;
    return sIndication{p.U32(0), p.U32(4), p.Rest(8)};
}

std::optional<std::uint32_t> sIndication::Word() const {
    const cByteReader r(extra);
    if (!r.Has(0, 4)) return std::nullopt;
    return r.U32(0);
}
std::optional<std::uint8_t> sIndication::AddressByte() const {
    const cByteReader r(extra);
    if (!r.Has(4, 1)) return std::nullopt;
    return r.U8(4);
}
std::optional<std::uint8_t> sIndication::SourceByte() const {
    const cByteReader r(extra);
    if (!r.Has(5, 1)) return std::nullopt;
    return r.U8(5);
}
std::optional<sSegmentEcho> sIndication::Segment() const {
    const cByteReader r(extra);
    // All 18 bytes or nothing: status at 0 to 3, frame at 4 to 15, length at 16 and 17.
    // MakeSegmentIndication writes the same layout.
    if (!r.Has(0, sSegmentEcho::kEncodedSize)) return std::nullopt;
    sSegmentEcho echo;
    echo.status = r.U32(0);
    for (std::size_t i = 0; i < echo.frame.size(); ++i) echo.frame[i] = r.U8(4 + i);
    echo.length = r.U16(16);
    return echo;
}

cWireFrame MakeIndication(cVexaAddress src, std::uint16_t majTid, std::uint16_t minTid, std::uint32_t code,
                          std::uint32_t timestamp) {
    // With extra empty the payload ends after the timestamp, so Word() and the other accessors
    // give none.
    return MakeUnsolicited(src, majTid, minTid, sIndication{code, timestamp, {}});
}

cWireFrame MakeIndicationWithWord(cVexaAddress src, std::uint16_t majTid, std::uint16_t minTid, std::uint32_t code,
                                  std::uint32_t timestamp, std::uint32_t word) {
    std::uint8_t extra[4];
    cByteWriter(extra, sizeof extra).U32(word);
    return MakeUnsolicited(src, majTid, minTid, sIndication{code, timestamp, cByteSpan(extra, sizeof extra)});
}

cWireFrame MakeAddressIndication(cVexaAddress src, std::uint32_t code, std::uint32_t timestamp, std::uint8_t address,
                                 std::uint8_t source) {
    // The four zeros fill the word's place so that the addresses land at indexes 4 and 5, where
    // AddressByte() and SourceByte() look. Word() therefore reads 0 here, not none.
    const std::uint8_t extra[6] = {0, 0, 0, 0, address, source};
    return MakeUnsolicited(src, 0, 0, sIndication{code, timestamp, cByteSpan(extra, sizeof extra)});
}

cWireFrame MakeSegmentIndication(cVexaAddress src, std::uint16_t majTid, std::uint16_t minTid, std::uint32_t code,
                                 std::uint32_t timestamp, const sSegmentEcho& echo) {
    std::uint8_t extra[sSegmentEcho::kEncodedSize];
    cByteWriter w(extra, sizeof extra);
    w.U32(echo.status);
    w.Bytes(cByteSpan(echo.frame.data(), echo.frame.size()));
    w.U16(echo.length);
    return MakeUnsolicited(src, majTid, minTid, sIndication{code, timestamp, cByteSpan(extra, sizeof extra)});
}

}  // namespace kx::vexa
