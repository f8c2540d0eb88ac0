// libFuzzer target: anything a device can send to a connected CAN channel.
// The input is a sequence of frames, each: u8 kind (inbound data,
// indication, or a frame of any command), u8 flags (bit 0 loopback on, bit 1
// from another address), u16 maj_tID, u16 min_tID, u16 payload length, then
// the payload bytes. Before the frames the channel holds loopback entries
// for two writes and two periodic messages, so confirmations and periodic
// echoes find something to match. After every frame the receive FIFO is
// read out, and every message read must respect the record's bounds.
// Flags bits 2 to 4 pick the channel a frame comes to (0: the CAN channel;
// then the serial channels: J1850 VPW and J1708, each also in sniff mode,
// GM UART and CEC1), whose receive checks read further into the record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "channels/cCAN.h"
#include "channels/cCec1.h"
#include "channels/cGMUart.h"
#include "channels/cJ1708.h"
#include "channels/cJ1850VPW.h"
#include "channels/transmit.h"
#include "errors.h"
#include "session/cPassThruState.h"
#include "session/vexa_codes.h"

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

// The serial channels, each on an endpoint of its own, built and
// registered once.
struct sSerialChannels {
    std::vector<std::shared_ptr<cPassThruChannel>> channels;
    std::vector<cVexaAddress> addresses;
};

template <class C>
void AddSerial(sSerialChannels& set, std::uint32_t protocolId, std::uint32_t flags, std::uint32_t baud,
               cVexaAddress address) {
    sChannelSetup setup;
    setup.session = std::shared_ptr<cPassThruState>(std::shared_ptr<void>(), &Session());
    setup.channelId = 3 + static_cast<std::uint32_t>(set.channels.size());
    setup.protocolId = protocolId;
    setup.connectFlags = flags;
    setup.baudRate = baud;
    setup.address = address;
    auto made = std::make_shared<C>(setup);  // no pins: nothing is sent
    if (!Session().RegisterChannel(address, made)) std::abort();
    set.channels.push_back(made);
    set.addresses.push_back(address);
}

sSerialChannels& SerialChannels() {
    static sSerialChannels* set = [] {
        auto* s = new sSerialChannels;
        AddSerial<cJ1850VPW>(*s, J1850VPW_PS, 0, 10400, cVexaAddress(0x01, 0x01));
        AddSerial<cJ1850VPW>(*s, J1850VPW_PS, KX_SNIFF_MODE, 10400, cVexaAddress(0x01, 0x02));
        AddSerial<cJ1708>(*s, J1708_PS, 0, 9600, cVexaAddress(0x01, 0x10));
        AddSerial<cJ1708>(*s, J1708_PS, KX_SNIFF_MODE, 9600, cVexaAddress(0x01, 0x11));
        AddSerial<cGMUart>(*s, GM_UART_PS, 0, 8192, cVexaAddress(0x01, 0x0C));
        AddSerial<cCec1>(*s, KX_CEC1_PS, 0, 125, cVexaAddress(0x01, 0x1B));
        return s;
    }();
    return *set;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    cPassThruState& session = Session();
    cHSCAN& can = Channel();
    sSerialChannels& serial = SerialChannels();
    can.ReceiveFifo().Clear();
    can.LoopbackFifo().Clear();
    can.TakeReceiveOverflow();
    for (std::uint16_t maj : {1, 2})
        for (std::uint16_t min = 3; min >= 1; --min) PushLoopbackEntry(can.LoopbackFifo(), maj, min, Msg(min));
    for (auto& c : serial.channels) {
        c->ReceiveFifo().Clear();
        c->LoopbackFifo().Clear();
    }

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
        const std::size_t pick = (flags >> 2) & 7;
        cPassThruChannel& channel =
            pick == 0 || pick > serial.channels.size() ? static_cast<cPassThruChannel&>(can) : *serial.channels[pick - 1];
        const cVexaAddress own = pick == 0 || pick > serial.channels.size() ? kCan : serial.addresses[pick - 1];
        channel.SetLoopback(flags & 1);

        sFrameHeader header;
        header.src = (flags & 2) ? cVexaAddress(0x01, 0x06) : own;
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
        std::uint32_t n;
        while ((n = channel.ReadMsgs(out, 8, 0)) != 0) {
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
