// Payloads of a channel's traffic: opening the channel, messages to the
// vehicle (cOutboundData and its response), messages from the vehicle
// (cInboundData, the receive record) and device indications.
//
// Payload types follow the shape described in session/wireframe.h. Payload
// offsets in the comments; frame offset = payload offset + 12.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "session/vexa_codes.h"
#include "session/wire_bytes.h"
#include "session/wireframe.h"

namespace kx::vexa {

// cOpenChannel, 20 bytes: 0 ConnectFlags, 4 BaudRate (as PassThruConnect
// got them). Answered by sStatusResp.
struct sOpenChannel {
    static constexpr std::uint16_t kCommand = cOpenChannel;
    std::uint32_t connectFlags = 0;
    std::uint32_t baudRate = 0;

    std::size_t PayloadSize() const { return 8; }
    bool Fits() const { return true; }
    void Write(cByteWriter& w) const;
    static std::optional<sOpenChannel> Read(const cByteReader& payload);
};

// cOutboundData, one frame per message: 0 TxFlags, 4 the write's time-out
// (ms), 8 DataSize u16, 10 ExtraDataIndex u16, 12 the data: 24 + DataSize
// bytes. All frames of one write share its maj_tID; min_tID counts down the
// messages still to send including this one (N, N-1, .. 1), so the last
// frame of a write carries 1.
struct sOutboundData {
    static constexpr std::uint16_t kCommand = cOutboundData;
    std::uint32_t txFlags = 0;
    std::uint32_t timeout = 0;
    std::uint16_t extraDataIndex = 0;
    cByteSpan data;                      // DataSize is data.size()
    std::uint16_t declaredDataSize = 0;  // filled by Read: DataSize as sent

    std::size_t PayloadSize() const { return 12 + data.size(); }
    bool Fits() const { return data.size() <= 0xFFFF && PayloadSize() <= kMaxPayloadSize; }
    void Write(cByteWriter& w) const;
    static std::optional<sOutboundData> Read(const cByteReader& payload);
};

// The response to cOutboundData is an sStatusResp whose retval is
// eMsgQueued, eMsgDiscardedQueueFull or an error. With
// eMsgDiscardedQueueFull its min_tID is the count-down value of the first
// message the device did not take. `firstDiscarded` is used only then; other
// answers keep the request's min_tID.
cWireFrame MakeOutboundDataResp(const sFrameHeader& request, std::uint32_t retval, std::uint16_t firstDiscarded = 0);

// How many messages of a write of `messages` a queue-full answer naming
// count-down value `firstDiscarded` says were queued: messages minus that
// value, clamped to 0 .. messages for values the write never carried.
std::uint32_t QueuedBeforeDiscard(std::uint32_t messages, std::uint16_t firstDiscarded);

// The receive record, payload of cInboundData (and, from payload offset 8,
// of a fast-initialisation response): 0 device receive status, 4 timestamp,
// 8 bytes seen on the bus u16, 10 message bytes u16, 12 the message bytes:
// 24 + count bytes as a frame.
struct sRxRecord {
    static constexpr std::uint16_t kCommand = cInboundData;
    // The most a received message delivers to the application.
    static constexpr std::size_t kMaxMessageData = 4128;

    std::uint32_t status = 0;
    std::uint32_t timestamp = 0;
    std::uint16_t busByteCount = 0;
    cByteSpan data;  // the message byte count is data.size()
    // Filled by Read: the message byte count as sent. Read clips `data` to
    // what the frame holds, so data.size() is below this count exactly when
    // the frame was cut short; copy data.size() bytes, never this count.
    std::uint16_t declaredByteCount = 0;
    // The frame's bytes after the message bytes (on the K line the checksum
    // byte; Read fills it, Write sends it); empty when the frame ends with them.
    cByteSpan trailing;

    std::size_t PayloadSize() const { return 12 + data.size() + trailing.size(); }
    bool Fits() const { return data.size() <= 0xFFFF && PayloadSize() <= kMaxPayloadSize; }
    void Write(cByteWriter& w) const;
    static std::optional<sRxRecord> Read(const cByteReader& payload);
};

// The raw frame of a transmitted segment or flow control that an
// iMsgTxDoneSegment or iMsgTxDoneFC indication echoes: payload 8 status word
// (TxFlags), 12 twelve frame bytes (CAN identifier and eight data bytes), 24
// byte count u16.
struct sSegmentEcho {
    static constexpr std::size_t kEncodedSize = 18;  // payload 8 .. 25
    std::uint32_t status = 0;
    std::array<std::uint8_t, 12> frame{};
    std::uint16_t length = 0;
};

// cIndication: 0 indication code, 4 timestamp, then bytes whose meaning
// depends on the code (Word, AddressByte, Segment below). The frame's
// maj_tID and min_tID are those of the outbound message it reports on.
struct sIndication {
    static constexpr std::uint16_t kCommand = cIndication;
    std::uint32_t code = 0;
    std::uint32_t timestamp = 0;
    cByteSpan extra;  // payload offset 8 to the end

    std::size_t PayloadSize() const { return 8 + extra.size(); }
    bool Fits() const { return PayloadSize() <= kMaxPayloadSize; }
    void Write(cByteWriter& w) const;
    // Needs the code and the timestamp.
    static std::optional<sIndication> Read(const cByteReader& payload);

    // u32 at payload 8: the periodic entry's handle (iMsgTxDonePeriodic), the
    // flow-control filter (ISO 15765 receive time-outs), the status word
    // (segment echoes). None when the frame stops short of it.
    std::optional<std::uint32_t> Word() const;
    // u8 at payload 12: the address of a J1939 address indication, or the
    // destination of a receive time-out; SourceByte: u8 at payload 13, the
    // source of a receive time-out.
    std::optional<std::uint8_t> AddressByte() const;
    std::optional<std::uint8_t> SourceByte() const;
    // The echo of iMsgTxDoneSegment / iMsgTxDoneFC; none when the frame
    // stops before payload offset 26.
    std::optional<sSegmentEcho> Segment() const;
};

// Indication frames from a channel to the host.
cWireFrame MakeIndication(cVexaAddress src, std::uint16_t majTid, std::uint16_t minTid, std::uint32_t code,
                          std::uint32_t timestamp);
// ... with the u32 at payload 8 (entry handle, filter).
cWireFrame MakeIndicationWithWord(cVexaAddress src, std::uint16_t majTid, std::uint16_t minTid, std::uint32_t code,
                                  std::uint32_t timestamp, std::uint32_t word);
// ... with the address bytes at payload 12 and 13 (payload 8 zero).
cWireFrame MakeAddressIndication(cVexaAddress src, std::uint32_t code, std::uint32_t timestamp, std::uint8_t address,
                                 std::uint8_t source);
// ... with a segment echo at payload 8.
cWireFrame MakeSegmentIndication(cVexaAddress src, std::uint16_t majTid, std::uint16_t minTid, std::uint32_t code,
                                 std::uint32_t timestamp, const sSegmentEcho& echo);

}  // namespace kx::vexa
