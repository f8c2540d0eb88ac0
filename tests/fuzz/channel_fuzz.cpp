// libFuzzer target: anything a device can send to a connected CAN channel
// or J1939 channel. The input is a sequence of frames, each: u8 kind
// (inbound data, indication, or a frame of any command), u8 flags (bit 0
// loopback on, bit 1 from another address, bit 2 from the J1939 channel's
// endpoint), u16 maj_tID, u16 min_tID, u16 payload length, then the payload
// bytes. The J1939 channel starts every input with address 0xF1 claimed and
// no transfer in progress, so that its reassembly of raw transport frames
// is reached for broadcast and directed transfers alike. Before the frames the channel holds loopback entries
// for two writes and two periodic messages, so confirmations and periodic
// echoes find something to match. After every frame the receive FIFO is
// read out, and every message read must respect the record's bounds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "channels/cCAN.h"
#include "channels/cJ1939.h"
#include "channels/transmit.h"
#include "errors.h"
#include "session/cPassThruState.h"
#include "session/vexa_codes.h"

using namespace kx;
using namespace kx::vexa;

namespace {

constexpr cVexaAddress kCan{0x01, 0x05};
constexpr cVexaAddress kJ1939{0x01, 0x0F};

cPassThruState& Session() {
    static auto* session = new cPassThruState(L"fuzz", 1);
    return *session;
}

PASSTHRU_MSG Msg(std::uint8_t tag) {
    PASSTHRU_MSG m{};
    m.ProtocolID = CAN;
    m.DataSize = 5;
    m.Data[2] = 0x07;
    m.Data[3] = 0xE0;
    m.Data[4] = tag;
    return m;
}

// One channel for every input (its FIFOs are large to build): registered
// once, its two periodic messages entered once, its FIFOs emptied per input.
cHSCAN& Channel() {
    static std::shared_ptr<cHSCAN> channel = [] {
        sChannelSetup setup;
        setup.session = std::shared_ptr<cPassThruState>(std::shared_ptr<void>(), &Session());
        setup.channelId = 2;
        setup.protocolId = CAN;
        setup.baudRate = 500000;
        setup.address = kCan;
        auto made = std::make_shared<cHSCAN>(setup);
        if (!Session().RegisterChannel(kCan, made)) std::abort();
        for (std::uint32_t handle : {7u, 8u}) made->OnPeriodicAdded(kCan, Msg(0x70), handle, 100 + handle);
        return made;
    }();
    return *channel;
}

cJ1939& J1939Channel() {
    static std::shared_ptr<cJ1939> channel = [] {
        sChannelSetup setup;
        setup.session = std::shared_ptr<cPassThruState>(std::shared_ptr<void>(), &Session());
        setup.channelId = 3;
        setup.protocolId = J1939_PS;
        setup.connectFlags = CAN_29BIT_ID;
        setup.baudRate = 250000;
        setup.address = kJ1939;
        auto made = std::make_shared<cJ1939>(setup);
        if (!Session().RegisterChannel(kJ1939, made)) std::abort();
        return made;
    }();
    return *channel;
}

// Every message the channel holds, checked against the record it came
// from (`carried` bytes; -1 for none). A J1939 channel adds the
// destination byte to a single frame, and rebuilds messages of up to 1790
// bytes from several records.
void Drain(cPassThruChannel& channel, std::int64_t carried, bool j1939) {
    static PASSTHRU_MSG out[8];
    std::uint32_t n;
    while ((n = channel.ReadMsgs(out, 8, 0)) != 0) {
        for (std::uint32_t i = 0; i < n; ++i) {
            if (out[i].DataSize > PASSTHRU_MSG_DATA_SIZE || out[i].ExtraDataIndex > out[i].DataSize) std::abort();
            if (carried < 0) continue;
            const std::uint32_t most = j1939 ? std::max<std::uint32_t>(static_cast<std::uint32_t>(carried) + 1, 1790)
                                             : static_cast<std::uint32_t>(carried);
            if (out[i].DataSize > most) std::abort();
        }
    }
    channel.TakeReceiveOverflow();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    cPassThruState& session = Session();
    cHSCAN& channel = Channel();
    channel.ReceiveFifo().Clear();
    channel.LoopbackFifo().Clear();
    channel.TakeReceiveOverflow();
    for (std::uint16_t maj : {1, 2})
        for (std::uint16_t min = 3; min >= 1; --min) PushLoopbackEntry(channel.LoopbackFifo(), maj, min, Msg(min));
    cJ1939& j1939 = J1939Channel();
    j1939.ClearReceiveQueue();
    j1939.LoopbackFifo().Clear();
    {
        std::uint8_t claim[kHeaderSize + 14] = {};
        sFrameHeader h;
        h.src = kJ1939;
        h.dest = kHostAddress;
        h.command = cIndication;
        h.Encode(claim);
        claim[kHeaderSize] = static_cast<std::uint8_t>(iMsgAddressClaimed);
        claim[kHeaderSize + 1] = static_cast<std::uint8_t>(iMsgAddressClaimed >> 8);
        claim[kHeaderSize + 12] = 0xF1;
        session.Dispatch(claim, sizeof claim);
        Drain(j1939, -1, true);
    }

    std::size_t at = 0;
    while (size - at >= 8) {
        const std::uint8_t kind = data[at];
        const std::uint8_t flags = data[at + 1];
        const std::uint16_t maj = static_cast<std::uint16_t>(data[at + 2] | data[at + 3] << 8);
        const std::uint16_t min = static_cast<std::uint16_t>(data[at + 4] | data[at + 5] << 8);
        std::size_t length = static_cast<std::size_t>(data[at + 6] | data[at + 7] << 8);
        at += 8;
        if (length > size - at) length = size - at;
        if (length > kMaxPayloadSize) length = kMaxPayloadSize;
        channel.SetLoopback(flags & 1);
        j1939.SetLoopback(flags & 1);

        sFrameHeader header;
        header.src = (flags & 4) ? kJ1939 : (flags & 2) ? cVexaAddress(0x01, 0x06) : kCan;
        header.dest = kHostAddress;
        header.command = kind % 3 == 0 ? cInboundData : kind % 3 == 1 ? cIndication : static_cast<std::uint16_t>(kind << 8 | flags);
        header.majTid = maj;
        header.minTid = min;
        std::vector<std::uint8_t> frame(kHeaderSize + length);
        header.Encode(frame.data());
        std::memcpy(frame.data() + kHeaderSize, data + at, length);
        at += length;
        try {
            session.Dispatch(frame.data(), frame.size());
        } catch (const vexaErrorBase&) {
            // A handler may refuse; it must not crash.
        }
        // A received message carries no more than its record held.
        const std::int64_t carried =
            header.command == cInboundData ? static_cast<std::int64_t>(length > 12 ? length - 12 : 0) : -1;
        Drain(channel, carried, false);
        Drain(j1939, carried, true);
    }
    return 0;
}
