// The wire frame of the vexa protocol: a 12-byte header and a payload.
//
//   offset 0  destination address (2)     offset 6  maj_tID, u16
//   offset 2  source address (2)          offset 8  min_tID, u16
//   offset 4  command, u16                offset 10 reserved (2), always sent as 0, never read
//   offset 12 payload, possibly empty
//
// Every field is little-endian. A frame carries no length of its own: its
// length is the SLP packet's, 12 to 6144 bytes. The same types build and read
// frames on both sides of the link: the library builds requests and reads
// responses and unsolicited frames; the device simulator does the opposite.
//
// Payload types (session/payload_*.h) share one shape:
//   static constexpr std::uint16_t kCommand;       requests and unsolicited frames only
//   std::size_t PayloadSize() const;              bytes that Write produces
//   bool Fits() const;                            every field representable (counts fit their width)
//   void Write(cByteWriter&) const;
//   static std::optional<T> Read(const cByteReader& payload);
// Read fails only when the payload is too short for the fixed fields, or a
// discriminating field (table id, ioctl code, sub-command) names another
// kind. Variable parts are clipped to what the frame holds; the count the
// sender declared is kept beside them (declared...), so a reader can tell a
// truncated frame from a complete one. Spans in a read payload point into the
// frame and live as long as its bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "session/cVexaAddress.h"
#include "session/vexa_codes.h"
#include "session/wire_bytes.h"

namespace kx::vexa {

inline constexpr std::size_t kHeaderSize = 12;
inline constexpr std::size_t kMaxFrameSize = 6144;
inline constexpr std::size_t kMaxPayloadSize = kMaxFrameSize - kHeaderSize;
// The library's waits ignore any response shorter than this, so every
// response a device builds is at least this long (retval and 4 more bytes).
inline constexpr std::size_t kMinResponseSize = 20;
// Payload offset of the 8-bit error text that a refusing device may put in
// its response (frame offset 20).
inline constexpr std::size_t kErrorTextOffset = 8;

struct sFrameHeader {
    cVexaAddress dest;
    cVexaAddress src;
    std::uint16_t command = 0;
    std::uint16_t majTid = 0;
    std::uint16_t minTid = 0;

    // Writes the 12 header bytes, reserved bytes 0.
    void Encode(std::uint8_t* out) const;
    // Reads the header of a frame; none when it has fewer than 12 bytes.
    static std::optional<sFrameHeader> Decode(const std::uint8_t* frame, std::size_t length);

    friend bool operator==(const sFrameHeader& a, const sFrameHeader& b) {
        return a.dest == b.dest && a.src == b.src && a.command == b.command && a.majTid == b.majTid &&
               a.minTid == b.minTid;
    }
    friend bool operator!=(const sFrameHeader& a, const sFrameHeader& b) { return !(a == b); }
};

// Frames that the session treats as responses: bit 15 set, or cRespGeneral.
constexpr bool IsResponseCommand(std::uint16_t command) {
    return (command & kResponseBit) != 0 || command == cRespGeneral;
}
constexpr std::uint16_t ResponseCommandOf(std::uint16_t requestCommand) {
    return static_cast<std::uint16_t>(requestCommand | kResponseBit);
}
// A received frame answers a waiting request when its source is the
// request's destination and its maj_tID is the request's. Command, min_tID
// and destination are not compared.
constexpr bool AnswersRequest(const sFrameHeader& frame, const sFrameHeader& request) {
    return frame.src == request.dest && frame.majTid == request.majTid;
}

// A received frame, not owned. Any length is accepted; a frame shorter than
// the header has a zero header (HasHeader false) and an empty payload.
class cFrameView {
public:
    cFrameView(const std::uint8_t* data, std::size_t length) : m_bytes(data, length) {}
    explicit cFrameView(cByteSpan bytes) : m_bytes(bytes) {}

    const std::uint8_t* Data() const { return m_bytes.data(); }
    std::size_t Size() const { return m_bytes.size(); }
    bool HasHeader() const { return m_bytes.size() >= kHeaderSize; }

    sFrameHeader Header() const;
    std::uint16_t Command() const { return HasHeader() ? cByteReader(m_bytes).U16(4) : 0; }
    // The payload; empty for a frame without a full header.
    cByteReader Payload() const { return HasHeader() ? cByteReader(m_bytes).Sub(kHeaderSize) : cByteReader(); }

private:
    cByteSpan m_bytes;
};

// A frame with its own bytes (header included).
class cWireFrame {
public:
    cWireFrame() : m_bytes(kHeaderSize, 0) {}
    explicit cWireFrame(const sFrameHeader& header, std::size_t payloadSize = 0);
    // Copies any bytes, even fewer than a header (for fault injection and tests).
    static cWireFrame FromBytes(cByteSpan bytes);

    sFrameHeader Header() const { return View().Header(); }
    void SetHeader(const sFrameHeader& header);
    void SetMinTid(std::uint16_t minTid);

    cFrameView View() const { return cFrameView(m_bytes.data(), m_bytes.size()); }
    cByteReader Payload() const { return View().Payload(); }
    const std::uint8_t* Data() const { return m_bytes.data(); }
    std::size_t Size() const { return m_bytes.size(); }
    const std::vector<std::uint8_t>& Bytes() const { return m_bytes; }
    std::vector<std::uint8_t>& Bytes() { return m_bytes; }

private:
    std::vector<std::uint8_t> m_bytes;
};

namespace detail {
template <class P, class = void>
struct tHasCommand : std::false_type {};
template <class P>
struct tHasCommand<P, std::void_t<decltype(P::kCommand)>> : std::true_type {};
}  // namespace detail

// Builds header + payload. Throws std::length_error when the payload does not
// fit its fields (a count wider than its field) or the frame would exceed
// kMaxFrameSize; callers check message sizes before they get here.
template <class P>
cWireFrame MakeFrame(const sFrameHeader& header, const P& payload) {
    const std::size_t size = payload.PayloadSize();
    if (!payload.Fits() || size > kMaxPayloadSize) throw std::length_error("vexa payload does not fit its frame");
    cWireFrame frame(header, size);
    cByteWriter writer(frame.Bytes().data() + kHeaderSize, size);
    payload.Write(writer);
    return frame;
}

// Writes header + payload into `out`; the frame's length, or 0 (nothing
// usable written) when it does not fit `capacity` or its fields. For callers
// that pack frames into a transmit buffer.
template <class P>
std::size_t EncodeFrame(std::uint8_t* out, std::size_t capacity, const sFrameHeader& header, const P& payload) {
    const std::size_t size = payload.PayloadSize();
    if (!payload.Fits() || size > kMaxPayloadSize || capacity < kHeaderSize || size > capacity - kHeaderSize) return 0;
    header.Encode(out);
    cByteWriter writer(out + kHeaderSize, size);
    payload.Write(writer);
    return kHeaderSize + size;
}

// A request from the host: source 00 00, the payload's command, min_tID 0
// unless given (only cOutboundData carries one).
template <class P>
cWireFrame MakeRequest(cVexaAddress dest, std::uint16_t majTid, const P& payload, std::uint16_t minTid = 0) {
    static_assert(detail::tHasCommand<P>::value, "a request payload names its command");
    return MakeFrame(sFrameHeader{dest, kHostAddress, P::kCommand, majTid, minTid}, payload);
}

// The header of the response to `request`: back to the request's source,
// from its destination, command OR 0x8000, the request's maj_tID and min_tID.
constexpr sFrameHeader ResponseHeaderFor(const sFrameHeader& request) {
    return sFrameHeader{request.src, request.dest, ResponseCommandOf(request.command), request.majTid, request.minTid};
}
template <class P>
cWireFrame MakeResponse(const sFrameHeader& request, const P& payload) {
    return MakeFrame(ResponseHeaderFor(request), payload);
}

// An unsolicited frame (cInboundData, cIndication) from a channel to the host.
template <class P>
cWireFrame MakeUnsolicited(cVexaAddress src, std::uint16_t majTid, std::uint16_t minTid, const P& payload) {
    static_assert(detail::tHasCommand<P>::value, "an unsolicited payload names its command");
    return MakeFrame(sFrameHeader{kHostAddress, src, P::kCommand, majTid, minTid}, payload);
}

// Reads the payload of a frame as P; none for a frame without a header, for
// a frame whose command is not P::kCommand (when P names one), or when P's
// own Read fails.
template <class P>
std::optional<P> ReadPayload(const cFrameView& frame) {
    if (!frame.HasHeader()) return std::nullopt;
    if constexpr (detail::tHasCommand<P>::value) {
        if (frame.Command() != P::kCommand) return std::nullopt;
    }
    return P::Read(frame.Payload());
}

// The retval of a response (u32 at payload offset 0); none when the frame is
// too short to hold it.
std::optional<std::uint32_t> ReturnCodeOf(const cFrameView& response);

// The device's 8-bit error text of a response, from payload offset 8 to its
// first NUL or to the end of the frame. None when the frame ends at or before
// offset 20 (the text is absent, and a caller keeps its own text).
std::optional<std::string> ErrorTextOf(const cFrameView& response);

}  // namespace kx::vexa
