/*
 * Puts frame headers into their 12 wire bytes and reads them back, and picks the return code and
 * error text out of responses. Both directions go through the byte reader and writer, and a
 * cWireFrame reads its own bytes through a cFrameView.
 */
#include "session/wireframe.h"

#include <algorithm>

namespace kx::vexa {

void sFrameHeader::Encode(std::uint8_t* out) const {
    cByteWriter w(out, kHeaderSize);
    w.U16(dest.Value());
    w.U16(src.Value());
    w.U16(command);
    w.U16(majTid);
    w.U16(minTid);
    w.U16(0);
}

std::optional<sFrameHeader> sFrameHeader::Decode(const std::uint8_t* frame, std::size_t length) {
    const cByteReader r(frame, length);
    // The reader gives 0 for absent bytes, so without this test a cut frame would decode as a
    // plausible header.
    if (!r.Has(0, kHeaderSize)) return std::nullopt;
    return sFrameHeader{cVexaAddress::FromValue(r.U16(0)), cVexaAddress::FromValue(r.U16(2)), r.U16(4), r.U16(6),
                        r.U16(8)};
}

sFrameHeader cFrameView::Header() const {
    return sFrameHeader::Decode(m_bytes.data(), m_bytes.size()).value_or(sFrameHeader{});
}

cWireFrame::cWireFrame(const sFrameHeader& header, std::size_t payloadSize) : m_bytes(kHeaderSize + payloadSize, 0) {
    header.Encode(m_bytes.data());
}

cWireFrame cWireFrame::FromBytes(cByteSpan bytes) {
    cWireFrame frame;
    frame.m_bytes.assign(bytes.begin(), bytes.end());
    return frame;
}

void cWireFrame::SetHeader(const sFrameHeader& header) {
    // Encode writes 12 bytes, so a 5-byte frame grows first; longer frames keep their payload.
    if (m_bytes.size() < kHeaderSize) m_bytes.resize(kHeaderSize, 0);
    header.Encode(m_bytes.data());
}

void cWireFrame::SetMinTid(std::uint16_t minTid) {
    sFrameHeader header = Header();
    header.minTid = minTid;
    SetHeader(header);
}

std::optional<std::uint32_t> ReturnCodeOf(const cFrameView& response) {
    const cByteReader payload = response.Payload();
    if (!payload.Has(0, 4)) return std::nullopt;
    return payload.U32(0);
}

std::optional<std::string> ErrorTextOf(const cFrameView& response) {
    const cByteReader payload = response.Payload();
    // 8 payload bytes give none; a ninth that is NUL gives an empty text.
    if (payload.Size() <= kErrorTextOffset) return std::nullopt;
    return payload.Text(kErrorTextOffset);
}

}  // namespace kx::vexa
