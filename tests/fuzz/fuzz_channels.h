// What the channel targets share: one session per target, channels built
// and registered on it once, and the input read as a sequence of frames
// from the device, each dispatched as the reader thread would.
//
// A step of the input: u8 kind (0: inbound data, 1: indication, 2: a frame
// of any command, by the kind's value modulo 3), u8 flags (the target's
// own: which endpoint sends, channel settings), u16 maj_tID, u16 min_tID,
// u16 payload length, then the payload bytes (clipped to what is left and
// to the largest payload).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "channels/cCAN.h"
#include "channels/cPassThruChannel.h"
#include "channels/transmit.h"
#include "errors.h"
#include "session/cPassThruState.h"
#include "session/vexa_codes.h"

namespace kxfuzz {

using namespace kx;
using namespace kx::vexa;

inline cPassThruState& Session() {
    static auto* session = new cPassThruState(L"fuzz", 1);
    return *session;
}

inline sChannelSetup Setup(std::uint32_t channelId, std::uint32_t protocolId, std::uint32_t connectFlags,
                           std::uint32_t baudRate, cVexaAddress address) {
    sChannelSetup setup;
    setup.session = std::shared_ptr<cPassThruState>(std::shared_ptr<void>(), &Session());
    setup.channelId = channelId;
    setup.protocolId = protocolId;
    setup.connectFlags = connectFlags;
    setup.baudRate = baudRate;
    setup.address = address;
    return setup;
}

// A channel made from `setup` and registered at its address (no pins:
// nothing is sent to a device).
template <class C>
std::shared_ptr<C> Register(const sChannelSetup& setup) {
    auto made = std::make_shared<C>(setup);
    if (!Session().RegisterChannel(setup.address, made)) std::abort();
    return made;
}

// Empties a channel's queues between inputs.
inline void Reset(cPassThruChannel& channel) {
    channel.ClearReceiveQueue();
    channel.LoopbackFifo().Clear();
    channel.TakeReceiveOverflow();
}

struct sStep {
    std::uint8_t kind = 0;
    std::uint8_t flags = 0;
    sFrameHeader header;
    std::size_t length = 0;  // payload bytes

    bool Inbound() const { return header.command == cInboundData; }
    // The data bytes a receive record of this step carried.
    std::size_t Carried() const { return length > 12 ? length - 12 : 0; }
};

// Cuts the input into steps. For each, `route(step)` sets the source (and
// whatever channel state the flags select), the frame goes to the
// dispatcher, then `check(step)` reads the channels out.
template <class Route, class Check>
void RunSteps(const std::uint8_t* data, std::size_t size, Route route, Check check) {
    std::vector<std::uint8_t> frame;
    std::size_t at = 0;
    while (size - at >= 8) {
        sStep step;
        step.kind = data[at];
        step.flags = data[at + 1];
        step.header.majTid = static_cast<std::uint16_t>(data[at + 2] | data[at + 3] << 8);
        step.header.minTid = static_cast<std::uint16_t>(data[at + 4] | data[at + 5] << 8);
        std::size_t length = static_cast<std::size_t>(data[at + 6] | data[at + 7] << 8);
        at += 8;
        if (length > size - at) length = size - at;
        if (length > kMaxPayloadSize) length = kMaxPayloadSize;
        step.length = length;
        step.header.dest = kHostAddress;
        step.header.command = step.kind % 3 == 0   ? cInboundData
                              : step.kind % 3 == 1 ? cIndication
                                                   : static_cast<std::uint16_t>(step.kind << 8 | step.flags);
        route(step);
        frame.assign(kHeaderSize + length, 0);
        step.header.Encode(frame.data());
        std::memcpy(frame.data() + kHeaderSize, data + at, length);
        at += length;
        try {
            Session().Dispatch(frame.data(), frame.size());
        } catch (const vexaErrorBase&) {
            // A handler may refuse; it must not crash.
        }
        check(step, frame);
    }
}

// Reads every message out of `channel`: each keeps the record's bounds
// (DataSize within the buffer, ExtraDataIndex within DataSize) and passes
// `check`.
template <class Check>
void Drain(cPassThruChannel& channel, Check check) {
    static PASSTHRU_MSG out[8];
    std::uint32_t n;
    while ((n = channel.ReadMsgs(out, 8, 0)) != 0) {
        for (std::uint32_t i = 0; i < n; ++i) {
            const PASSTHRU_MSG& m = out[i];
            if (m.DataSize > PASSTHRU_MSG_DATA_SIZE || m.ExtraDataIndex > m.DataSize) std::abort();
            check(m);
        }
    }
    channel.TakeReceiveOverflow();
}

// A CAN frame of identifier 7E0 tagged by its last byte.
inline PASSTHRU_MSG CanMsg(std::uint8_t tag) {
    PASSTHRU_MSG m{};
    m.ProtocolID = CAN;
    m.DataSize = 5;
    m.Data[2] = 0x07;
    m.Data[3] = 0xE0;
    m.Data[4] = tag;
    return m;
}

}  // namespace kxfuzz
