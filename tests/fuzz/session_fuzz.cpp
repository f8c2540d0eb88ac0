// libFuzzer target: the session's dispatcher on its own, with requests
// waiting. Every input opens four response slots, as waiting requesters
// do: three on a CAN channel's endpoint with a pending entry each (clear
// the receive queue; enter a periodic message; enter a repeat message) and
// one on two endpoints, one of which no channel has. The input is then a
// sequence of frames, each: u8 selector, u16 length, then that many bytes.
// Selector bit 7 set: the bytes are the whole frame (any length, a header
// or not). Otherwise the bytes are a payload behind a header made from the
// selector: bits 0-1 the slot whose transaction id it carries, bit 2 its
// second source, bits 3-5 the command (responses the dispatcher acts on,
// an indication, inbound data, a general response), bit 6 min_tID 1 (the
// last of a transaction) or 2.
//
// After every frame each slot's frames are taken out: each holds at least
// a header, fits the slot's read, and comes from a source the slot accepts
// under the slot's own transaction id (a transmit confirmation may resume
// a slot that was told the transmit queue was full). The channel's receive
// queue keeps its bounds.
#include "fuzz_channels.h"
#include "session/cResponseSlots.h"

using namespace kxfuzz;

namespace {

constexpr cVexaAddress kCan{0x01, 0x05};
constexpr cVexaAddress kNoChannel{0x01, 0x06};
constexpr std::size_t kSlots = 4;

cHSCAN& Channel() {
    static std::shared_ptr<cHSCAN> channel = Register<cHSCAN>(Setup(2, CAN, 0, 500000, kCan));
    return *channel;
}

constexpr std::uint16_t kCommands[8] = {cIoctlResp,  cTableAddEntryResp, cOutboundDataResp, cIndication,
                                        cInboundData, cRespGeneral,       0x8005,            0x8112};

struct sOpenSlots {
    cResponseSlot* slot[kSlots] = {};
    cVexaAddress second[kSlots] = {};
};

sOpenSlots OpenSlots(cResponseSlotTable& table) {
    sOpenSlots open;
    for (std::size_t i = 0; i < kSlots; ++i) {
        const cVexaAddress sources[2] = {i < 3 ? kCan : kNoChannel, i < 3 ? kNoChannel : kCan};
        open.slot[i] = &table.Open(sources, i == 3 ? 2 : 1, 0);
        open.second[i] = sources[1];
    }
    table.SetPending(*open.slot[0], std::make_unique<sPendingEntry>(sPendingEntry::eKind::ClearRx));
    auto periodic = std::make_unique<sPendingEntry>(sPendingEntry::eKind::Periodic);
    periodic->periodicMsg = CanMsg(0x33);
    periodic->msgId = 9;
    table.SetPending(*open.slot[1], std::move(periodic));
    auto repeat = std::make_unique<sPendingEntry>(sPendingEntry::eKind::Repeat);
    repeat->repeat.interval = 10;
    repeat->repeat.message = CanMsg(0x44);
    repeat->repeatId = 11;
    table.SetPending(*open.slot[2], std::move(repeat));
    return open;
}

bool IsTxDone(const std::uint8_t* frame, std::size_t length) {
    if (length < kHeaderSize + 2) return false;
    const std::uint16_t command = static_cast<std::uint16_t>(frame[4] | frame[5] << 8);
    const std::uint16_t code = static_cast<std::uint16_t>(frame[kHeaderSize] | frame[kHeaderSize + 1] << 8);
    return command == cIndication && code == iMsgTxDone;
}

void TakeFrames(cResponseSlot& slot) {
    static std::uint8_t buffer[kMaxFrameSize];
    for (;;) {
        const std::int32_t n = slot.Frames().data_obtain(Deadline::AfterMicros(0), buffer, sizeof buffer);
        if (n == kFifoTimedOut || n == 0) return;
        if (n == kFifoRecordTooLong) continue;
        if (n < static_cast<std::int32_t>(kHeaderSize) || n > static_cast<std::int32_t>(sizeof buffer)) std::abort();
        const std::optional<sFrameHeader> h = sFrameHeader::Decode(buffer, static_cast<std::size_t>(n));
        if (!h || !slot.Accepts(h->src)) std::abort();
        if (h->majTid != slot.TransactionId() && !IsTxDone(buffer, static_cast<std::size_t>(n))) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    cPassThruState& session = Session();
    cHSCAN& channel = Channel();
    Reset(channel);
    cResponseSlotTable& table = session.Slots();
    const sOpenSlots open = OpenSlots(table);

    std::vector<std::uint8_t> frame;
    std::size_t at = 0;
    while (size - at >= 3) {
        const std::uint8_t selector = data[at];
        std::size_t length = static_cast<std::size_t>(data[at + 1] | data[at + 2] << 8);
        at += 3;
        if (length > size - at) length = size - at;
        if (length > kMaxFrameSize) length = kMaxFrameSize;
        if (selector & 0x80) {
            frame.assign(data + at, data + at + length);
        } else {
            if (length > kMaxFrameSize - kHeaderSize) length = kMaxFrameSize - kHeaderSize;
            const std::size_t pick = selector & 3;
            sFrameHeader header;
            header.src = (selector & 4) ? open.second[pick] : open.slot[pick]->Destination();
            header.dest = kHostAddress;
            header.command = kCommands[(selector >> 3) & 7];
            header.majTid = open.slot[pick]->TransactionId();
            header.minTid = (selector & 0x40) ? 1 : 2;
            frame.assign(kHeaderSize + length, 0);
            header.Encode(frame.data());
            std::memcpy(frame.data() + kHeaderSize, data + at, length);
        }
        at += length;
        try {
            session.Dispatch(frame.data(), frame.size());
        } catch (const vexaErrorBase&) {
            // A handler may refuse; it must not crash.
        }
        for (cResponseSlot* slot : open.slot) TakeFrames(*slot);
        Drain(channel, [](const PASSTHRU_MSG&) {});
    }
    for (cResponseSlot* slot : open.slot) table.Close(*slot);
    channel.TakeTxQueueFull();
    return 0;
}
