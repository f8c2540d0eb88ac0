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
#include "channels/cMixedCAN.h"
#include "fuzz_channels.h"

using namespace kxfuzz;

namespace {

constexpr cVexaAddress kCan{0x01, 0x05};
constexpr cVexaAddress kUnknown{0x01, 0x07};
constexpr cVexaAddress kIso{0x01, 0x16};
constexpr cVexaAddress kIsoCan{0x01, 0x15};

// One channel for every input (its FIFOs are large to build): registered
// once, its two periodic messages entered once, its FIFOs emptied per input.
cHSCAN& Channel() {
    static std::shared_ptr<cHSCAN> channel = [] {
        auto made = Register<cHSCAN>(Setup(2, CAN, 0, 500000, kCan));
        for (std::uint32_t handle : {7u, 8u}) made->OnPeriodicAdded(kCan, CanMsg(0x70), handle, 100 + handle);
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
        auto made = std::make_shared<cFuzzIso>(Setup(3, ISO15765_PS, 0, 500000, kNoEndpointAddress));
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

// A received record delivers no more than it held, a reassembled message
// no more than ISO 15765 carries (and a first-frame indication only its
// header).
void Check(cPassThruChannel& channel, const sStep& step) {
    Drain(channel, [&](const PASSTHRU_MSG& m) {
        if (!step.Inbound()) return;
        if (m.ProtocolID == ISO15765_PS) {
            if (m.DataSize > 5 + 4095) std::abort();
            if ((m.RxStatus & START_OF_MESSAGE) != 0 && m.DataSize > 5) std::abort();
        } else if (m.DataSize > step.Carried()) {
            std::abort();
        }
    });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    cHSCAN& channel = Channel();
    Reset(channel);
    for (std::uint16_t maj : {1, 2})
        for (std::uint16_t min = 3; min >= 1; --min) PushLoopbackEntry(channel.LoopbackFifo(), maj, min, CanMsg(min));
    cFuzzIso& iso = IsoChannel();
    Reset(iso);
    for (std::uint16_t maj : {1, 2}) {
        PushLoopbackEntry(iso.LoopbackFifo(), maj, 3, IsoMsg(0x7E0, 11, ISO15765_ADDR_TYPE | ISO15765_FRAME_PAD));
        PushLoopbackEntry(iso.LoopbackFifo(), maj, 2, IsoMsg(0x7E0, 4000, 0));
        PushLoopbackEntry(iso.LoopbackFifo(), maj, 1, IsoMsg(0x123, 12, 0));
    }
    RunSteps(
        data, size,
        [&](sStep& step) {
            channel.SetLoopback(step.flags & 1);
            iso.SetLoopback(step.flags & 1);
            iso.StoreMixedFormat(((step.flags >> 3) & 3) % 3);
            const cVexaAddress sources[] = {kCan, kUnknown, kIso, kIsoCan};
            step.header.src = sources[(step.flags >> 1) & 3];
        },
        [&](const sStep& step, const std::vector<std::uint8_t>&) {
            Check(channel, step);
            Check(iso, step);
        });
    return 0;
}
