// A received message as the receive record the host reads (cInboundData,
// and the record inside a fast-initialisation response): 0 receive status,
// 4 timestamp, 8 bytes seen on the bus u16, 10 message bytes u16, 12 the
// message bytes (at most 4128), then the trailer outside that count.
#pragma once

#include <algorithm>
#include <cstdint>

#include "endpoint/engines/protocol_engine.h"
#include "session/vexa_payloads.h"

namespace kxsim {

struct sReceivedRecord {
    static constexpr std::uint16_t kCommand = kx::vexa::cInboundData;
    static constexpr std::size_t kMaxMessageData = kx::vexa::sRxRecord::kMaxMessageData;

    const sReceivedMessage& message;

    std::size_t MessageBytes() const { return std::min(message.data.size(), kMaxMessageData); }
    std::size_t PayloadSize() const { return 12 + MessageBytes() + message.trailer.size(); }
    bool Fits() const { return PayloadSize() <= kx::vexa::kMaxPayloadSize; }
    void Write(kx::vexa::cByteWriter& w) const {
        const std::size_t n = MessageBytes();
        w.U32(message.status);
        w.U32(static_cast<std::uint32_t>(message.micros));
        w.U16(message.busBytes != 0 ? message.busBytes
                                    : static_cast<std::uint16_t>(std::min<std::size_t>(message.data.size(), 0xFFFF)));
        w.U16(static_cast<std::uint16_t>(n));
        w.Bytes(kx::vexa::cByteSpan(message.data.data(), n));
        w.Bytes(kx::vexa::cByteSpan(message.trailer));
    }
};

}  // namespace kxsim
