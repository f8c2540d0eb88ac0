// libFuzzer target: anything a device can send to a connected CAN channel or
// to one of three K-line channels (ISO 9141; ISO 14230 in sniff mode; ISO
// 14230 with CHECKSUM_DISABLED). The input is a sequence of frames, each: u8
// kind (inbound data, indication, or a frame of any command), u8 flags (bit 0
// loopback on, bit 1 from another address, bits 2-3 the K-line channel, 0
// none), u16 maj_tID, u16 min_tID, u16 payload length, then the payload
// bytes. Each payload is also read as the answer to a fast initialisation
// (its receive record through both K-line checks) and to a five-baud one. Before the frames the channel holds loopback entries
// for two writes and two periodic messages, so confirmations and periodic
// echoes find something to match. After every frame the receive FIFO is
// read out, and every message read must respect the record's bounds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "channels/cCAN.h"
#include "channels/cISOSerial.h"
#include "channels/kline_rules.h"
#include "channels/transmit.h"
#include "errors.h"
#include "session/cPassThruState.h"
#include "session/vexa_codes.h"
#include "session/vexa_payloads.h"

using namespace kx;
using namespace kx::vexa;

namespace {

constexpr cVexaAddress kCan{0x01, 0x05};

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

// The K-line channels, by the flags' bits 2-3 (1..3).
constexpr cVexaAddress kKLine[3] = {{0x01, 0x03}, {0x01, 0x04}, {0x01, 0x24}};

cISOSerial& KLineChannel(int which) {
    static std::shared_ptr<cISOSerial> channels[3] = {nullptr, nullptr, nullptr};
    if (!channels[which]) {
        sChannelSetup setup;
        setup.session = std::shared_ptr<cPassThruState>(std::shared_ptr<void>(), &Session());
        setup.channelId = 3 + which;
        setup.protocolId = which == 0 ? ISO9141 : ISO14230;
        setup.connectFlags = which == 1 ? KX_SNIFF_MODE : which == 2 ? CHECKSUM_DISABLED : 0;
        setup.baudRate = 10400;
        setup.address = kKLine[which];  // no pins: nothing is opened
        if (which == 0)
            channels[which] = std::make_shared<cISO9141>(setup);
        else
            channels[which] = std::make_shared<cISO14230>(setup);
        if (!Session().RegisterChannel(kKLine[which], channels[which])) std::abort();
    }
    return *channels[which];
}

// Both initialisations' answers, read from any payload: nothing may reach
// past it, and no more key bytes than the caller's array holds.
void ReadInitAnswers(const cByteReader& payload, std::uint8_t flags) {
    if (std::optional<sFastInitResp> fast = sFastInitResp::Read(payload); fast && fast->record) {
        const sKLineRxPolicy policy{(flags & 0x10) != 0, (flags & 0x20) != 0, (flags & 0x40) != 0};
        sRxRecord a = *fast->record, b = *fast->record;
        CheckIso9141Record(a, policy);
        CheckIso14230Record(b, policy);
    }
    if (std::optional<sFiveBaudInitResp> five = sFiveBaudInitResp::Read(payload)) {
        const std::uint32_t capacity = flags >> 6;
        const sFiveBaudOutcome out = ReadFiveBaudReport(five->retval, five->declaredCount, five->bytes, capacity);
        if (out.keyBytes > capacity || out.keyBytes > 2) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    cPassThruState& session = Session();
    cHSCAN& channel = Channel();
    channel.ReceiveFifo().Clear();
    channel.LoopbackFifo().Clear();
    channel.TakeReceiveOverflow();
    for (int k = 0; k < 3; ++k) KLineChannel(k).ReceiveFifo().Clear();
    for (std::uint16_t maj : {1, 2})
        for (std::uint16_t min = 3; min >= 1; --min) PushLoopbackEntry(channel.LoopbackFifo(), maj, min, Msg(min));

    static PASSTHRU_MSG out[8];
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

        sFrameHeader header;
        const int kline = (flags >> 2) & 3;  // 0: the CAN channel
        header.src = kline != 0 ? kKLine[kline - 1] : (flags & 2) ? cVexaAddress(0x01, 0x06) : kCan;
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
        ReadInitAnswers(cByteReader(frame.data() + kHeaderSize, length), flags);
        cPassThruChannel& reader = kline != 0 ? static_cast<cPassThruChannel&>(KLineChannel(kline - 1)) : channel;
        std::uint32_t n;
        while ((n = reader.ReadMsgs(out, 8, 0)) != 0) {
            for (std::uint32_t i = 0; i < n; ++i) {
                if (out[i].DataSize > PASSTHRU_MSG_DATA_SIZE || out[i].ExtraDataIndex > out[i].DataSize) std::abort();
                // A received message carries no more than its record held.
                const std::size_t carried = length > 12 ? length - 12 : 0;
                if (header.command == cInboundData && out[i].DataSize > carried) std::abort();
            }
        }
        channel.TakeReceiveOverflow();
    }
    return 0;
}
