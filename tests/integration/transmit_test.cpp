// The transmit transaction against a scripted device whose answers a real
// device may give but kxsim does not: an early "queued" while a long write
// is still being sent, and the confirmation of an older write arriving as
// the wake-up after a full queue.
#include <gtest/gtest.h>

#include <mutex>

#include "channels/cCAN.h"
#include "errors.h"
#include "session_rig.h"

using namespace kx;
using namespace kx::vexa;
using namespace kxtest;

namespace {

constexpr cVexaAddress kCan{0x01, 0x05};

std::shared_ptr<cHSCAN> CanChannel(cPassThruState& session) {
    sChannelSetup setup = RecordingSetup(&session);
    setup.address = kCan;  // no pins: nothing is opened
    auto channel = std::make_shared<cHSCAN>(setup);
    channel->RegisterAddress();
    return channel;
}

std::vector<PASSTHRU_MSG> Messages(std::uint32_t n) {
    std::vector<PASSTHRU_MSG> msgs(n);
    for (std::uint32_t i = 0; i < n; ++i) {
        std::memset(&msgs[i], 0xCC, sizeof msgs[i]);
        msgs[i].ProtocolID = CAN;
        msgs[i].TxFlags = 0;
        msgs[i].DataSize = 12;
        std::memset(msgs[i].Data, 0, 12);
        msgs[i].Data[2] = 0x01;
        msgs[i].Data[4] = static_cast<std::uint8_t>(i);
    }
    return msgs;
}

cWireFrame Confirmation(std::uint16_t maj, std::uint16_t min) {
    return MakeIndication(kCan, maj, min, iMsgTxDone, 1000u * min);
}

}  // namespace

// A device that says "queued" for part of a write while the host is still
// packing the rest: nothing is counted that was not handed over, and the
// write goes on until the device has taken its last message.
TEST(Transmit, AnEarlyQueuedAnswerDoesNotEndAWriteThatIsStillBeingSent) {
    SessionRig rig;
    auto channel = CanChannel(rig.S());
    std::mutex lock;
    std::uint32_t received = 0;
    rig.device.SetResponder([&](const cWireFrame& request, cScriptedDevice& device) {
        const sFrameHeader h = request.Header();
        if (h.command != cOutboundData) return;
        {
            std::lock_guard<std::mutex> guard(lock);
            ++received;
        }
        // Answers every 300th frame, and the last.
        if (h.minTid % 300 == 1) device.Send(MakeOutboundDataResp(h, eMsgQueued));
    });
    std::vector<PASSTHRU_MSG> msgs = Messages(2000);
    std::uint32_t out = 0;
    channel->WriteMsgs(msgs.data(), 2000, &out, 0);
    EXPECT_EQ(out, 2000u);
    std::lock_guard<std::mutex> guard(lock);
    EXPECT_EQ(received, 2000u) << "every message was handed to the device before the write ended";
}

// After a full queue the one confirmation let through belongs to an older
// write: it still means the device took a message, so the write resends
// and completes, and the session stays connected.
TEST(Transmit, AfterAFullQueueAnOlderWritesConfirmationResumesTheWrite) {
    SessionRig rig;
    auto channel = CanChannel(rig.S());
    std::uint16_t olderMaj = 0;
    std::vector<std::pair<std::uint16_t, std::uint16_t>> taken;
    bool refused = false;
    rig.device.SetResponder([&](const cWireFrame& request, cScriptedDevice& device) {
        const sFrameHeader h = request.Header();
        if (h.command != cOutboundData) return;
        if (olderMaj == 0) {  // the older write: queued, its confirmation held back
            olderMaj = h.majTid;
            device.Send(MakeOutboundDataResp(h, eMsgQueued));
            return;
        }
        if (!refused && h.minTid == 2) {  // the queue fills at the second message
            refused = true;
            device.Send(MakeOutboundDataResp(h, eMsgDiscardedQueueFull, 2));
            device.Send(Confirmation(olderMaj, 1));
            return;
        }
        if (refused && taken.size() == 1 && h.minTid == 1) return;  // rest of the refused round: dropped
        taken.emplace_back(h.majTid, h.minTid);
        if (h.minTid == 1) {
            device.Send(MakeOutboundDataResp(h, eMsgQueued));
            for (const auto& t : taken) device.Send(Confirmation(t.first, t.second));
        }
    });
    std::vector<PASSTHRU_MSG> msgs = Messages(3);
    std::uint32_t out = 0;
    channel->WriteMsgs(msgs.data(), 1, &out, 0);
    ASSERT_EQ(out, 1u);
    channel->WriteMsgs(msgs.data(), 3, &out, 2000);
    EXPECT_EQ(out, 3u);
    EXPECT_EQ(rig.S().ConnectionStatus(), eConnectionStatus::DEVICE_NOT_CONNECTED) << "never marked broken";
    ASSERT_EQ(taken.size(), 3u);
    EXPECT_EQ(taken[1].second, 2) << "the resend starts at the first message not taken";
}
