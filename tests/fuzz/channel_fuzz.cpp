// libFuzzer target: anything a device can send to a connected CAN channel
// and to a connected ISO 15765 channel.
// The input is a sequence of frames, each: u8 kind (inbound data,
// indication, or a frame of any command), u8 flags (bit 0 loopback on, bits
// 1-2 the source: the CAN channel, an address no channel has, the ISO
// channel's ISO endpoint, its raw-CAN endpoint; bits 3-4 the ISO channel's
// mixed format), u16 maj_tID, u16 min_tID, u16 payload length, then the
// payload bytes. Before the frames each channel holds loopback entries for
// two writes and two periodic messages, so confirmations and periodic
// echoes find something to match; the ISO channel holds flow-control
// filters of each addressing (normal, extended, 29-bit), so its reassembly
// takes the frames. After every frame the receive FIFOs are read out, and
// every message read must respect the record's bounds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "channels/cCAN.h"
#include "channels/cMixedCAN.h"
#include "channels/transmit.h"
#include "errors.h"
#include "session/cPassThruState.h"
#include "session/vexa_codes.h"

using namespace kx;
using namespace kx::vexa;

namespace {

constexpr cVexaAddress kCan{0x01, 0x05};
constexpr cVexaAddress kUnknown{0x01, 0x07};
constexpr cVexaAddress kIso{0x01, 0x16};
constexpr cVexaAddress kIsoCan{0x01, 0x15};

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

PASSTHRU_MSG IsoMsg(std::uint32_t id, std::uint32_t size, std::uint32_t txFlags) {
    PASSTHRU_MSG m{};
    m.ProtocolID = ISO15765_PS;
    m.TxFlags = txFlags;
    m.DataSize = size;
    for (int i = 0; i < 4; ++i) m.Data[i] = static_cast<std::uint8_t>(id >> (24 - 8 * i));
    for (std::uint32_t i = 4; i < size; ++i) m.Data[i] = static_cast<std::uint8_t>(i);
    return m;
}

// The ISO channel: pin-selected, given its two endpoints by hand, with the
// mixed format set without the device.
class cFuzzIso : public cHSISO15765 {
public:
    explicit cFuzzIso(const sChannelSetup& setup) : cPassThruChannel(setup), cHSISO15765(setup) {}
    using cMixedCAN::StoreMixedFormat;
};

cFuzzIso& IsoChannel() {
    static std::shared_ptr<cFuzzIso> channel = [] {
        sChannelSetup setup;
        setup.session = std::shared_ptr<cPassThruState>(std::shared_ptr<void>(), &Session());
        setup.channelId = 3;
        setup.protocolId = ISO15765_PS;
        setup.baudRate = 500000;
        auto made = std::make_shared<cFuzzIso>(setup);
        made->SetIsoAddress(kIso);
        made->SetDeviceAddress(kIsoCan);
        if (!Session().RegisterChannel(kIso, made) || !Session().RegisterChannel(kIsoCan, made)) std::abort();
        // 7E8 (mask 7F8: 7E8..7EF), extended 6F1 address F1, 29-bit 18DAF110.
        made->EnterFlowControlFilter(IsoMsg(0x7F8, 4, 0), IsoMsg(0x7E8, 4, 0), IsoMsg(0x7E0, 4, ISO15765_FRAME_PAD), 1);
        PASSTHRU_MSG mask = IsoMsg(0x7FF, 5, ISO15765_ADDR_TYPE), pattern = IsoMsg(0x6F1, 5, ISO15765_ADDR_TYPE),
                     flow = IsoMsg(0x6F0, 5, ISO15765_ADDR_TYPE);
        mask.Data[4] = 0xFF;
        pattern.Data[4] = flow.Data[4] = 0xF1;
        made->EnterFlowControlFilter(mask, pattern, flow, 2);
        made->EnterFlowControlFilter(IsoMsg(0x1FFFFFFF, 4, CAN_29BIT_ID), IsoMsg(0x18DAF110, 4, CAN_29BIT_ID),
                                     IsoMsg(0x18DA10F1, 4, CAN_29BIT_ID), 3);
        made->OnPeriodicAdded(kIso, IsoMsg(0x7DF, 7, ISO15765_FRAME_PAD), 7, 107);
        made->OnPeriodicAdded(kIsoCan, IsoMsg(0x123, 9, 0), 8, 108);
        return made;
    }();
    return *channel;
}

// Every message read from `channel` keeps its bounds; a received record
// delivers no more than it held, a reassembled message no more than ISO
// 15765 carries.
void Drain(cPassThruChannel& channel, std::uint16_t command, std::size_t carried) {
    static PASSTHRU_MSG out[8];
    std::uint32_t n;
    while ((n = channel.ReadMsgs(out, 8, 0)) != 0) {
        for (std::uint32_t i = 0; i < n; ++i) {
            const PASSTHRU_MSG& m = out[i];
            if (m.DataSize > PASSTHRU_MSG_DATA_SIZE || m.ExtraDataIndex > m.DataSize) std::abort();
            if (command != cInboundData) continue;
            if (m.ProtocolID == ISO15765_PS) {
                if (m.DataSize > 5 + 4095) std::abort();
                if ((m.RxStatus & START_OF_MESSAGE) != 0 && m.DataSize > 5) std::abort();
            } else if (m.DataSize > carried) {
                std::abort();
            }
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
    cFuzzIso& iso = IsoChannel();
    iso.ReceiveFifo().Clear();
    iso.LoopbackFifo().Clear();
    iso.TakeReceiveOverflow();
    for (std::uint16_t maj : {1, 2}) {
        PushLoopbackEntry(iso.LoopbackFifo(), maj, 3, IsoMsg(0x7E0, 11, ISO15765_ADDR_TYPE | ISO15765_FRAME_PAD));
        PushLoopbackEntry(iso.LoopbackFifo(), maj, 2, IsoMsg(0x7E0, 4000, 0));
        PushLoopbackEntry(iso.LoopbackFifo(), maj, 1, IsoMsg(0x123, 12, 0));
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
        iso.SetLoopback(flags & 1);
        iso.StoreMixedFormat(((flags >> 3) & 3) % 3);

        sFrameHeader header;
        const cVexaAddress sources[] = {kCan, kUnknown, kIso, kIsoCan};
        header.src = sources[(flags >> 1) & 3];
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
        const std::size_t carried = length > 12 ? length - 12 : 0;
        Drain(channel, header.command, carried);
        Drain(iso, header.command, carried);
    }
    return 0;
}
