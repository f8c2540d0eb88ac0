// A CAN channel through the library's exports against the simulated
// Kestrix: writes and their confirmations, loopback echoes, filters in the
// device, periodic messages, the clears, queue-full and transmit failures,
// receive overflow, the incoming-message callback, and the refusals of the
// message calls in their order. In process for the big tables, over the
// system's endpoint (a pty, a named pipe under wine) for a representative part.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "channel_rig.h"
#include "eventually.h"
#include "session/vexa_codes.h"

using namespace kxtest;
using kxsim::eTransportKind;

namespace {

// A read returns as soon as its messages are there, so this long limit costs time only when
// something failed to arrive.
constexpr std::uint32_t kWait = 20000;  // ms a read may wait for what the device is sure to send

// Keeps a status together with the error text belonging to it, because a later export call may
// replace the library's last error.
struct sCall {
    std::int32_t status;
    std::string text;
};

// The count in `out` works both ways: it goes in as the number of messages offered and comes back
// as the number the library accounts for. The error text is fetched right after a failed call and
// left empty after a successful one.
sCall Write(std::uint32_t channel, std::vector<PASSTHRU_MSG>& msgs, std::uint32_t timeout, std::uint32_t* out) {
    *out = static_cast<std::uint32_t>(msgs.size());
    const std::int32_t status = PassThruWriteMsgs(channel, msgs.data(), out, timeout);
    return {status, status == STATUS_NOERROR ? "" : LastErrorText()};
}

// Reads until `wanted` messages came (or the read's own time-out passed).
std::vector<PASSTHRU_MSG> Read(std::uint32_t channel, std::uint32_t wanted, std::uint32_t timeout = kWait) {
    // At least one element is allocated so that a valid pointer is passed even when no message is
    // wanted; the count passed stays 0 then. The read's status is dropped, so callers judge by how
    // many messages came back.
    std::vector<PASSTHRU_MSG> msgs(wanted ? wanted : 1);
    std::uint32_t n = wanted;
    PassThruReadMsgs(channel, msgs.data(), &n, timeout);
    msgs.resize(n);
    return msgs;
}

// A failed ASSERT leaves only the function it stands in, which must return void. The calling test
// goes on, so a failure here shows up in addition to whatever fails afterwards.
void SetConfig(std::uint32_t channel, std::uint32_t parameter, std::uint32_t value) {
    SCONFIG entry{parameter, value};
    SCONFIG_LIST list{1, &entry};
    ASSERT_EQ(PassThruIoctl(channel, SET_CONFIG, &list, nullptr), STATUS_NOERROR) << LastErrorText();
}

// Each message carries its index in its first two data bytes, high byte first, so message 300
// holds 0x01 0x2C. That makes a lost, doubled or swapped message visible, and it stays unique up
// to 65536 messages.
std::vector<PASSTHRU_MSG> Numbered(std::uint32_t count, std::uint32_t id = 0x123) {
    std::vector<PASSTHRU_MSG> msgs;
    msgs.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i)
        msgs.push_back(CanMsg(id, {static_cast<std::uint8_t>(i >> 8), static_cast<std::uint8_t>(i), 0xA5}));
    return msgs;
}

// googletest accepts only letters, digits and underscores in these names. Any kind other than
// InProcess is named SystemEndpoint.
std::string KindName(const testing::TestParamInfo<eTransportKind>& info) {
    return info.param == eTransportKind::InProcess ? "InProcess" : "SystemEndpoint";
}

// Every test gets a rig of its own on the transport it is run with, because googletest builds a
// new fixture for each test and each parameter.
class CanChannel : public testing::TestWithParam<eTransportKind> {
protected:
    cChannelRig rig{GetParam()};
};

// For tests that run once, in process only: the large tables and those that steer the device's
// queues and failures closely.
class CanChannelInProcess : public testing::Test {
protected:
    cChannelRig rig{eTransportKind::InProcess};
};

}  // namespace

// ---- Writes -----------------------------------------------------------------

TEST_F(CanChannelInProcess, WritesOfEverySizeAreQueuedOrSentAndEchoedInOrderWithLoopback) {
    struct sCase {
        std::uint32_t count, timeout;
        bool loopback;
    };
    // The table crosses three sizes with and without a time-out, and with and without loopback.
    // The largest writes get 5000 ms instead of 1000 when they have to wait for their
    // confirmations.
    const sCase cases[] = {{1, 0, false},     {100, 0, false}, {10000, 0, false}, {1, 1000, false},
                           {100, 1000, false}, {10000, 5000, false}, {1, 0, true}, {100, 0, true},
                           {10000, 0, true},  {1, 1000, true},   {100, 1000, true}, {10000, 5000, true}};
    for (const sCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.count << " messages, Timeout " << c.timeout << ", loopback "
                                        << c.loopback);
        const std::uint32_t channel = rig.Connect();
        SetConfig(channel, LOOPBACK, c.loopback ? 1 : 0);
        std::vector<PASSTHRU_MSG> msgs = Numbered(c.count);
        std::uint32_t out = 0;
        const sCall call = Write(channel, msgs, c.timeout, &out);
        ASSERT_EQ(call.status, STATUS_NOERROR) << call.text;
        EXPECT_EQ(out, c.count);
        if (c.loopback) {
            const std::vector<PASSTHRU_MSG> echoes = Read(channel, c.count);
            ASSERT_EQ(echoes.size(), c.count);
            for (std::uint32_t i = 0; i < c.count; ++i) {
                // An ASSERT, so that one lost echo stops the comparison at once instead of
                // reporting every later message as shifted.
                ASSERT_EQ(BytesOf(echoes[i]), BytesOf(msgs[i])) << "echo " << i;
                // TX_MSG_TYPE is what tells an echo of our own message from a frame received off
                // the bus.
                EXPECT_EQ(echoes[i].RxStatus, TX_MSG_TYPE);
                EXPECT_EQ(echoes[i].ProtocolID, CAN);
                EXPECT_EQ(echoes[i].ExtraDataIndex, msgs[i].DataSize);
            }
        }
        // With Timeout 0 the read takes only what is already there. Without loopback this shows
        // that no echo was delivered, with loopback that none came twice.
        EXPECT_EQ(Read(channel, 1, 0).size(), 0u) << "nothing more than the echoes";
        ASSERT_EQ(PassThruIoctl(channel, CLEAR_RX_BUFFER, nullptr, nullptr), STATUS_NOERROR) << LastErrorText();
    }
}

TEST_P(CanChannel, AWriteWithATimeoutIsConfirmedAndEchoed) {
    const std::uint32_t channel = rig.Connect();
    SetConfig(channel, LOOPBACK, 1);
    std::vector<PASSTHRU_MSG> msgs = Numbered(100);
    std::uint32_t out = 0;
    const sCall call = Write(channel, msgs, 2000, &out);
    ASSERT_EQ(call.status, STATUS_NOERROR) << call.text;
    EXPECT_EQ(out, 100u);
    const auto echoes = Read(channel, 100);
    ASSERT_EQ(echoes.size(), 100u);
    // With exactly 100 echoes counted, the last one matching the last message stands in for
    // comparing them all.
    EXPECT_EQ(BytesOf(echoes[99]), BytesOf(msgs[99]));
}

// A device that has taken a write's messages but cannot send them in time
// (a bus busy with other traffic; here its clock stands still): the write
// times out with what was sent, and the device stays connected. The
// messages are still sent once the bus lets them, and echoed in order
// before those of the next write.
TEST(CanChannelSlowBus, AWriteTheDeviceQueuedButCouldNotSendInTimeTimesOutAndTheDeviceStays) {
    kxsim::cManualClock clock;
    cChannelRig rig(eTransportKind::InProcess, CanDevice(), &clock);
    const std::uint32_t channel = rig.Connect();
    SetConfig(channel, LOOPBACK, 1);
    std::vector<PASSTHRU_MSG> msgs = Numbered(2);
    std::uint32_t out = 0;
    const sCall call = Write(channel, msgs, 100, &out);
    EXPECT_EQ(call.status, ERR_TIMEOUT);
    EXPECT_EQ(call.text, "Only sent 0 of 2 messages");
    EXPECT_EQ(out, 0u);
    EXPECT_EQ(rig.Session().ConnectionStatus(), kx::eConnectionStatus::DEVICE_CONNECTED);

    std::vector<PASSTHRU_MSG> next = Numbered(1, 0x456);
    const sCall queued = Write(channel, next, 0, &out);
    ASSERT_EQ(queued.status, STATUS_NOERROR) << queued.text;
    clock.AdvanceMs(10);
    rig.Device([](kxsim::cSimDevice& d) { d.Advance(); });
    const std::vector<PASSTHRU_MSG> echoes = Read(channel, 3);
    ASSERT_EQ(echoes.size(), 3u);
    EXPECT_EQ(BytesOf(echoes[0]), BytesOf(msgs[0]));
    EXPECT_EQ(BytesOf(echoes[1]), BytesOf(msgs[1]));
    EXPECT_EQ(BytesOf(echoes[2]), BytesOf(next[0]));
}

// A full transmit queue at message v: with a time-out the write resends and
// completes; without one it reports what was queued.
TEST_F(CanChannelInProcess, QueueFullAtAPositionIsResentOrReported) {
    // With a time-out the device only says "full" while it holds a message
    // of this write, whose confirmation wakes the resend: v < 10.
    const std::pair<std::uint16_t, std::uint32_t> cases[] = {{1, 0}, {3, 0}, {10, 0}, {1, 1000}, {3, 1000}, {9, 1000}};
    for (const auto& [v, timeout] : cases) {
        {
            SCOPED_TRACE(testing::Message() << "queue full at " << v << ", Timeout " << timeout);
            const std::uint32_t channel = rig.Connect();
            SetConfig(channel, LOOPBACK, 1);
            // The device is told before the write starts, as the rule has to be in place when the
            // messages reach it. The capture is written `v = v` because C++17 does not let a
            // lambda capture a structured binding by its name alone.
            rig.Device([v = v](kxsim::cSimDevice& d) { d.QueueFullAt(v, v == 10); });  // at the first message: forced
            std::vector<PASSTHRU_MSG> msgs = Numbered(10);
            std::uint32_t out = 0;
            const sCall call = Write(channel, msgs, timeout, &out);
            // Positions count from the end of the write: the last message is 1 and the first of
            // ten is 10. With v = 3 and no time-out, the first seven are queued and the text says
            // "Only queued 7 of 10 messages"; with v = 10 none are. With a time-out all ten must
            // get through.
            const std::uint32_t expected = timeout ? 10 : 10 - v;
            if (timeout) {
                ASSERT_EQ(call.status, STATUS_NOERROR) << call.text;
            } else {
                EXPECT_EQ(call.status, ERR_BUFFER_FULL);
                EXPECT_EQ(call.text, "Only queued " + std::to_string(10 - v) + " of 10 messages");
            }
            EXPECT_EQ(out, expected);
            const auto echoes = Read(channel, expected);
            ASSERT_EQ(echoes.size(), expected);
            // The echoes must be the first messages of the write in their order, so a resend may
            // neither repeat a message that was already queued nor let a later one overtake.
            for (std::uint32_t i = 0; i < expected; ++i) EXPECT_EQ(BytesOf(echoes[i]), BytesOf(msgs[i]));
            EXPECT_EQ(Read(channel, 1, 0).size(), 0u);
        }
    }
}

// The device gives up on message v: the messages before it were sent.
TEST_F(CanChannelInProcess, AFailureIndicationAtAPositionEndsTheWrite) {
    struct sCase {
        std::uint32_t code;
        std::uint16_t v;
    };
    const sCase cases[] = {{kx::vexa::iMsgDiscardedNoAck, 1},  {kx::vexa::iMsgDiscardedNoAck, 4},
                           {kx::vexa::iMsgDiscardedBusFault, 7}, {kx::vexa::iMsgDiscardedTimeout, 10},
                           {kx::vexa::iMsgDiscardedMsgError, 2}};
    for (const sCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "code " << std::hex << c.code << std::dec << " at " << c.v);
        const std::uint32_t channel = rig.Connect();
        SetConfig(channel, LOOPBACK, 1);
        // Here too the position counts from the end: v = 4 fails the seventh of ten messages,
        // after six were sent, and v = 10 fails the first, so that nothing was sent.
        rig.Device([&](kxsim::cSimDevice& d) { d.FailMessageAt(c.v, c.code); });
        std::vector<PASSTHRU_MSG> msgs = Numbered(10);
        std::uint32_t out = 0;
        const sCall call = Write(channel, msgs, 1000, &out);
        // The status is ERR_TIMEOUT for each of the failure codes; only the count and the text
        // tell how far the write got.
        EXPECT_EQ(call.status, ERR_TIMEOUT);
        EXPECT_EQ(call.text, "Only sent " + std::to_string(10 - c.v) + " of 10 messages");
        EXPECT_EQ(out, 10u - c.v);
        // When the first message failed there is no echo to wait for, so the read gets Timeout 0
        // instead of sitting out the full wait.
        const auto echoes = Read(channel, 10 - c.v, 10 - c.v ? kWait : 0);
        EXPECT_EQ(echoes.size(), 10u - c.v);
        // The session carries on.
        std::vector<PASSTHRU_MSG> one = Numbered(1);
        // Another write on the same channel must be confirmed and echoed, so the failed one may
        // leave behind no entry that a later confirmation or echo could be matched with.
        ASSERT_EQ(Write(channel, one, 1000, &out).status, STATUS_NOERROR) << LastErrorText();
        EXPECT_EQ(Read(channel, 1).size(), 1u);
    }
}

// The device answers a write with a bus fault instead of queuing it: the
// write fails for what was not sent, and the device stays usable.
TEST_P(CanChannel, ABusFaultAsTheAnswerToAWriteFailsThatWriteOnly) {
    const std::uint32_t channel = rig.Connect();
    kxsim::sFaultRule rule;
    rule.command = kx::vexa::cOutboundData;
    rule.action = kxsim::eFaultAction::Answer;
    rule.retval = kx::vexa::iMsgDiscardedBusFault;
    // The rule has to apply to one write only: the same message is written again below and must
    // then succeed.
    rig.Device([&](kxsim::cSimDevice& d) { d.AddFault(rule); });
    std::vector<PASSTHRU_MSG> msgs = Numbered(1);
    std::uint32_t out = 0;
    const sCall call = Write(channel, msgs, 1000, &out);
    EXPECT_EQ(call.status, ERR_TIMEOUT);
    EXPECT_EQ(call.text, "Only sent 0 of 1 messages");
    // A failure code in answer to one request must not be taken for a lost device.
    EXPECT_EQ(rig.Session().ConnectionStatus(), kx::eConnectionStatus::DEVICE_CONNECTED);
    ASSERT_EQ(Write(channel, msgs, 1000, &out).status, STATUS_NOERROR) << LastErrorText();
}

// ---- Receiving -----------------------------------------------------------------

TEST_P(CanChannel, FramesFromTheBusPassTheFiltersSetInTheDevice) {
    // The channel takes both identifier lengths, so when the 29-bit frame below is missing, it was
    // the filter that held it back and not the channel.
    const std::uint32_t channel = rig.Connect(CAN_ID_BOTH);
    // The lambda returns nothing because it contains an ASSERT. The status argument marks the
    // frame's identifier length; 0 means 11 bits.
    auto inject = [&](std::uint32_t id, std::uint32_t status = 0) {
        const PASSTHRU_MSG m = CanMsg(id, {0x02, 0x41, 0x0C});
        ASSERT_TRUE(rig.Device([&](kxsim::cSimDevice& d) { return d.InjectBusFrame("hs-can", BytesOf(m), status); }));
    };
    inject(0x7E8);  // no pass filter yet: nothing reaches the host
    // A frame passes when its identifier, masked, equals the pattern. 0x7E8 and 0x7EA both give
    // 0x7E0 and pass; 0x123 gives 0x120 and does not.
    PASSTHRU_MSG mask = CanMsg(0xFFFFFFF0), pattern = CanMsg(0x7E0);
    std::uint32_t pass = 0, block = 0;
    ASSERT_EQ(PassThruStartMsgFilter(channel, PASS_FILTER, &mask, &pattern, nullptr, &pass), STATUS_NOERROR)
        << LastErrorText();
    // 0x7E9 also matches the pass filter, so its absence shows that a block filter wins over a
    // pass filter.
    PASSTHRU_MSG exact = CanMsg(0xFFFFFFFF), blocked = CanMsg(0x7E9);
    ASSERT_EQ(PassThruStartMsgFilter(channel, BLOCK_FILTER, &exact, &blocked, nullptr, &block), STATUS_NOERROR)
        << LastErrorText();
    EXPECT_NE(pass, block);
    inject(0x7E8);
    inject(0x7E9);                // blocked
    inject(0x123);                // not passed
    inject(0x7E8, CAN_29BIT_ID);  // the filters are for 11-bit identifiers
    inject(0x7EA);
    // The last frame injected is one that passes. Once it has arrived, the frames before it have
    // been dealt with too, which is what makes the read with Timeout 0 further down meaningful.
    const auto got = Read(channel, 2);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(BytesOf(got[0]), BytesOf(CanMsg(0x7E8, {0x02, 0x41, 0x0C})));
    EXPECT_EQ(BytesOf(got[1]), BytesOf(CanMsg(0x7EA, {0x02, 0x41, 0x0C})));
    for (const auto& m : got) {
        EXPECT_EQ(m.RxStatus, 0u);
        EXPECT_EQ(m.TxFlags, 0u);
        EXPECT_EQ(m.ExtraDataIndex, m.DataSize);
    }
    EXPECT_EQ(Read(channel, 1, 0).size(), 0u);

    EXPECT_EQ(PassThruStopMsgFilter(channel, pass), STATUS_NOERROR);
    // Only the block filter is left now. A frame it does not match still stays out, because a
    // frame needs a matching pass filter to get through.
    inject(0x7E8);
    EXPECT_EQ(Read(channel, 1, 0).size(), 0u);
    EXPECT_EQ(PassThruStopMsgFilter(channel, pass), ERR_INVALID_FILTER_ID);
    EXPECT_EQ(LastErrorText(), "Invalid FilterID: " + std::to_string(pass));
}

// RxStatus keeps the 29-bit flag and the two top device bits; the device's
// byte count never reaches past its frame, and a long record is capped.
TEST_F(CanChannelInProcess, ReceiveRecordsAreMaskedAndBounded) {
    const std::uint32_t channel = rig.Connect(CAN_ID_BOTH);
    // The records are injected as coming from this channel endpoint. No filter is set in this
    // test, so they do not depend on the filtering that bus frames go through.
    const kx::vexa::cVexaAddress endpoint(0x01, 0x05);
    struct sCase {
        std::vector<std::uint8_t> data;
        std::uint32_t status;
        std::optional<std::uint16_t> declared;
        std::uint32_t dataSize, rxStatus;
    };
    const std::vector<std::uint8_t> big(5000, 0x5A);
    // With every status bit set, 0xC0000100 remains: the two top bits and 0x100, the 29-bit flag.
    // A declared count of 60000 on a frame with six bytes gives 6, and a record of 5000 bytes is
    // cut to 4128, the size of the Data array in PASSTHRU_MSG.
    const sCase cases[] = {
        {{0, 0, 7, 0xE8, 1}, 0xFFFFFFFF, std::nullopt, 5, 0xC0000100},
        {{0, 0, 7, 0xE8, 1}, 0x100, std::nullopt, 5, 0x100},
        {{0, 0, 7, 0xE8, 1, 2}, 0, std::uint16_t{60000}, 6, 0},  // the count claims more than the frame holds
        {big, 0, std::nullopt, 4128, 0},
    };
    for (const sCase& c : cases) {
        SCOPED_TRACE(c.data.size());
        ASSERT_TRUE(rig.Device([&](kxsim::cSimDevice& d) { return d.InjectInbound(endpoint, c.data, c.status, c.declared); }));
        const auto got = Read(channel, 1);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].DataSize, c.dataSize);
        EXPECT_EQ(got[0].ExtraDataIndex, c.dataSize);
        EXPECT_EQ(got[0].RxStatus, c.rxStatus);
        EXPECT_TRUE(std::equal(got[0].Data, got[0].Data + got[0].DataSize, c.data.begin()));
    }
}

TEST_F(CanChannelInProcess, ReceiveOverflowIsReportedOnceWithTheMessagesRead) {
    kxsim::sDeviceConfig config = CanDevice();
    config.timing.rxQueueDepth = 3;
    cChannelRig small(eTransportKind::InProcess, config);
    const std::uint32_t channel = small.Connect();
    PASSTHRU_MSG mask = CanMsg(0), pattern = CanMsg(0);
    std::uint32_t filter = 0;
    ASSERT_EQ(PassThruStartMsgFilter(channel, PASS_FILTER, &mask, &pattern, nullptr, &filter), STATUS_NOERROR);
    small.Device([](kxsim::cSimDevice& d) {
        for (std::uint32_t i = 0; i < 5; ++i) d.InjectBusFrame("hs-can", BytesOf(CanMsg(0x100 + i)));
    });
    // Wait for the three that the device kept, then the overflow is told once.
    std::vector<PASSTHRU_MSG> msgs(10);
    std::uint32_t n = 3;
    std::int32_t status = PassThruReadMsgs(channel, msgs.data(), &n, kWait);
    EXPECT_EQ(n, 3u);
    if (status == STATUS_NOERROR) {  // the indication comes after the third record, maybe not yet
        kxtest::Eventually([&] {
            n = 10;
            status = PassThruReadMsgs(channel, msgs.data(), &n, 0);
            return status != ERR_BUFFER_EMPTY || n != 0;
        });
        EXPECT_EQ(n, 0u);
    }
    EXPECT_EQ(status, ERR_BUFFER_OVERFLOW);
    EXPECT_EQ(LastErrorText(), "The data buffer overflowed, messages were lost.");
    n = 10;
    EXPECT_EQ(PassThruReadMsgs(channel, msgs.data(), &n, 0), ERR_BUFFER_EMPTY);
    EXPECT_EQ(LastErrorText(), "Zero messages received");
}

// A burst far larger than the link to the host can hold at once: the device
// keeps what the link cannot take yet in its receive queue and sends it as
// the host reads, so every frame arrives, or a loss is reported.
TEST_F(CanChannelInProcess, ABurstLargerThanTheLinkArrivesWholeOrReportsItsLoss) {
    constexpr std::uint32_t kFrames = 200000;
    kxsim::sDeviceConfig config = CanDevice();
    // The queue is as deep as the burst is long, so the device has room for every frame even if
    // the link takes none at first.
    config.timing.rxQueueDepth = kFrames;
    cChannelRig big(eTransportKind::InProcess, config);
    const std::uint32_t channel = big.Connect();
    PASSTHRU_MSG mask = CanMsg(0), pattern = CanMsg(0);
    std::uint32_t filter = 0;
    ASSERT_EQ(PassThruStartMsgFilter(channel, PASS_FILTER, &mask, &pattern, nullptr, &filter), STATUS_NOERROR);
    big.Device([](kxsim::cSimDevice& d) { d.InjectBusFrame("hs-can", BytesOf(CanMsg(0x7E8, {1, 2, 3, 4, 5, 6, 7, 8})), 0, kFrames); });
    std::vector<PASSTHRU_MSG> msgs(1000);
    std::uint32_t got = 0;
    bool overflow = false;
    while (got < kFrames) {
        std::uint32_t n = std::min<std::uint32_t>(1000, kFrames - got);
        // An overflow status can come together with messages, so it is only noted here and the
        // count is still added below.
        if (PassThruReadMsgs(channel, msgs.data(), &n, kWait) == ERR_BUFFER_OVERFLOW) overflow = true;
        // No message at all means that the wait ran out or only a loss was reported. The loop has
        // to end here, or it would never finish after a loss.
        if (n == 0) break;
        got += n;
    }
    EXPECT_TRUE(got == kFrames || overflow) << got << " of " << kFrames << " arrived and no loss was reported";
}

// An OBD-II request for engine speed on raw CAN, answered by the engine ECU
// of the default vehicle as SAE J1979 has it: mode 01 + 0x40, the PID, and
// two bytes A, B with rpm = (256 A + B) / 4.
TEST_P(CanChannel, TheEngineEcuAnswersAnEngineSpeedRequest) {
    const std::uint32_t channel = rig.Connect();
    // The filter lets through only 0x7E8, the engine ECU's answers, so any other traffic on the
    // bus cannot be mistaken for the reply.
    PASSTHRU_MSG mask = CanMsg(0xFFFFFFFF), pattern = CanMsg(0x7E8);
    std::uint32_t filter = 0;
    ASSERT_EQ(PassThruStartMsgFilter(channel, PASS_FILTER, &mask, &pattern, nullptr, &filter), STATUS_NOERROR)
        << LastErrorText();
    // 0x7DF is the functional address that every OBD ECU listens to, and 0x7E0 addresses the
    // engine ECU alone. Both requests are answered from 0x7E8.
    for (std::uint32_t id : {0x7DFu, 0x7E0u}) {
        SCOPED_TRACE(id);
        // The first byte says that two bytes follow in this single frame: mode 01 and PID 0x0C.
        // The zeros pad it to eight bytes.
        PASSTHRU_MSG request = CanMsg(id, {0x02, 0x01, 0x0C, 0x00, 0x00, 0x00, 0x00, 0x00});
        std::uint32_t n = 1;
        ASSERT_EQ(PassThruWriteMsgs(channel, &request, &n, 1000), STATUS_NOERROR) << LastErrorText();
        const auto answer = Read(channel, 1);
        ASSERT_EQ(answer.size(), 1u) << LastErrorText();
        const PASSTHRU_MSG& m = answer[0];
        // Twelve bytes are the four of the identifier and the eight of the CAN frame.
        ASSERT_EQ(m.DataSize, 12u);
        EXPECT_EQ(BytesOf(m)[3], 0xE8);
        EXPECT_EQ(m.Data[4], 0x04) << "single frame of four bytes";
        EXPECT_EQ(m.Data[5], 0x41);
        EXPECT_EQ(m.Data[6], 0x0C);
        // For example, the bytes 0x0C 0x80 make 3200, which is 800 rpm.
        const unsigned rpm = (256u * m.Data[7] + m.Data[8]) / 4;
        EXPECT_GT(rpm, 0u);
        EXPECT_LT(rpm, 16384u);
    }
}

// ---- Periodic messages ---------------------------------------------------------

TEST_P(CanChannel, PeriodicMessagesGoOutOnTheDeviceClock) {
    const std::uint32_t channel = rig.Connect();
    SetConfig(channel, LOOPBACK, 1);
    PASSTHRU_MSG msg = CanMsg(0x7DF, {0x02, 0x01, 0x0C});
    std::uint32_t id = 0;
    ASSERT_EQ(PassThruStartPeriodicMsg(channel, &msg, &id, 20), STATUS_NOERROR) << LastErrorText();
    const auto echoes = Read(channel, 6);
    ASSERT_EQ(echoes.size(), 6u);
    for (std::size_t i = 0; i < echoes.size(); ++i) {
        EXPECT_EQ(BytesOf(echoes[i]), BytesOf(msg));
        EXPECT_EQ(echoes[i].RxStatus, TX_MSG_TYPE);
        // The five gaps between six echoes must each be exactly the 20 ms period. The stamps are
        // the device's own, so delays on the host do not matter, and the unsigned subtraction
        // stays right if the counter wraps.
        if (i > 0) EXPECT_EQ(echoes[i].Timestamp - echoes[i - 1].Timestamp, 20000u) << "device clock, µs";
    }
    ASSERT_EQ(PassThruStopPeriodicMsg(channel, id), STATUS_NOERROR) << LastErrorText();
    EXPECT_EQ(PassThruStopPeriodicMsg(channel, id), ERR_INVALID_MSG_ID);
    EXPECT_EQ(LastErrorText(), "Invalid MsgID: " + std::to_string(id));
}

TEST_F(CanChannelInProcess, TenPeriodicMessagesPerChannelAndEveryClearEmptiesItsTable) {
    const std::uint32_t channel = rig.Connect();
    PASSTHRU_MSG msg = CanMsg(0x7DF, {0x02, 0x01, 0x00});
    std::vector<std::uint32_t> ids(10);
    for (auto& id : ids) ASSERT_EQ(PassThruStartPeriodicMsg(channel, &msg, &id, 1000), STATUS_NOERROR);
    // Starts at 77 so that the 0 expected after the refused call proves that the call wrote it.
    std::uint32_t eleventh = 77;
    EXPECT_EQ(PassThruStartPeriodicMsg(channel, &msg, &eleventh, 1000), ERR_EXCEEDED_LIMIT);
    EXPECT_EQ(LastErrorText(), "Only 10 periodics are permitted total");
    EXPECT_EQ(eleventh, 0u);
    ASSERT_EQ(PassThruStopPeriodicMsg(channel, ids[3]), STATUS_NOERROR);
    // Stopping one message makes room for another at once: the limit is on messages running, not
    // on messages ever started.
    EXPECT_EQ(PassThruStartPeriodicMsg(channel, &msg, &eleventh, 1000), STATUS_NOERROR);

    PASSTHRU_MSG mask = CanMsg(0), pattern = CanMsg(0);
    std::uint32_t filter = 0;
    ASSERT_EQ(PassThruStartMsgFilter(channel, PASS_FILTER, &mask, &pattern, nullptr, &filter), STATUS_NOERROR);
    for (std::uint32_t ioctl : {CLEAR_PERIODIC_MSGS, CLEAR_MSG_FILTERS, CLEAR_TX_BUFFER, CLEAR_RX_BUFFER})
        EXPECT_EQ(PassThruIoctl(channel, ioctl, nullptr, nullptr), STATUS_NOERROR) << ioctl << LastErrorText();
    EXPECT_EQ(PassThruStopPeriodicMsg(channel, ids[0]), ERR_INVALID_MSG_ID);
    EXPECT_EQ(PassThruStopMsgFilter(channel, filter), ERR_INVALID_FILTER_ID);
    // Ten starts can succeed only if the clear released every slot, including the one taken by the
    // message started after ids[3] was stopped.
    for (auto& id : ids) EXPECT_EQ(PassThruStartPeriodicMsg(channel, &msg, &id, 1000), STATUS_NOERROR);
    // A clear with an argument is refused.
    std::uint32_t dummy = 0;
    EXPECT_EQ(PassThruIoctl(channel, CLEAR_RX_BUFFER, &dummy, nullptr), ERR_FAILED);
    EXPECT_EQ(LastErrorText(), "Parameter pInput must be NULL");
}

TEST_F(CanChannelInProcess, ClearRxDropsWhatArrivedBeforeIt) {
    const std::uint32_t channel = rig.Connect();
    PASSTHRU_MSG mask = CanMsg(0), pattern = CanMsg(0);
    std::uint32_t filter = 0;
    ASSERT_EQ(PassThruStartMsgFilter(channel, PASS_FILTER, &mask, &pattern, nullptr, &filter), STATUS_NOERROR);
    rig.Device([](kxsim::cSimDevice& d) { d.InjectBusFrame("hs-can", BytesOf(CanMsg(0x100))); });
    // Receiving this frame first shows that the filter and the path to the host work. The empty
    // read at the end is then due to the clear.
    ASSERT_EQ(Read(channel, 1).size(), 1u);
    rig.Device([](kxsim::cSimDevice& d) {
        for (int i = 0; i < 3; ++i) d.InjectBusFrame("hs-can", BytesOf(CanMsg(0x200)));
    });
    // The clear is issued without waiting for the three frames to reach the host, so it has to
    // cover those still on their way as well.
    ASSERT_EQ(PassThruIoctl(channel, CLEAR_RX_BUFFER, nullptr, nullptr), STATUS_NOERROR) << LastErrorText();
    EXPECT_EQ(Read(channel, 1, 0).size(), 0u);
}

// ---- The callback, disconnect and identifiers -------------------------------------

namespace {
// The callback's thread and the test's share this record. The lock guards the statuses, the thread
// id and the call count; the channel is set before the callback is installed and is read without
// the lock.
struct sCallbackProbe {
    std::uint32_t channel = 0;
    std::mutex lock;
    std::condition_variable done;
    std::vector<std::int32_t> statuses;
    std::thread::id thread;
    int calls = 0;
};
// Lives as long as the process: a call that is under way when a test ends
// still finds it.
sCallbackProbe g_probe;

// Reads with Timeout 0, because the message that caused the call is already there, and then writes
// with a time-out. That write waits for its confirmation, so the library has to go on handling
// what the device sends while the callback is still running. The lock is taken only after both
// exports have returned.
void KX_STDCALL OnIncoming(std::uint32_t context) {
    sCallbackProbe& p = g_probe;
    EXPECT_EQ(context, 0x5EEDu);
    // Inside the callback: read what came and answer it on the bus.
    PASSTHRU_MSG msgs[4];
    std::uint32_t n = 4;
    const std::int32_t read = PassThruReadMsgs(p.channel, msgs, &n, 0);
    PASSTHRU_MSG answer = CanMsg(0x7E0, {0x02, 0x01, 0x0C});
    std::uint32_t one = 1;
    const std::int32_t wrote = PassThruWriteMsgs(p.channel, &answer, &one, 1000);
    std::lock_guard<std::mutex> guard(p.lock);
    p.statuses.push_back(read);
    p.statuses.push_back(wrote);
    p.thread = std::this_thread::get_id();
    ++p.calls;
    p.done.notify_all();
}
}  // namespace

TEST_P(CanChannel, TheCallbackRunsOnALibraryThreadAndMayCallTheExports) {
    sCallbackProbe& probe = g_probe;
    {
        // The record is shared by the runs over both transports, so what the earlier run left is
        // cleared first.
        std::lock_guard<std::mutex> guard(probe.lock);
        probe.statuses.clear();
        probe.calls = 0;
    }
    probe.channel = rig.Connect();
    PASSTHRU_MSG mask = CanMsg(0), pattern = CanMsg(0);
    std::uint32_t filter = 0;
    ASSERT_EQ(PassThruStartMsgFilter(probe.channel, PASS_FILTER, &mask, &pattern, nullptr, &filter), STATUS_NOERROR);
    ASSERT_EQ(PassThruSetIncomingMsgCallback(probe.channel, &OnIncoming, 0x5EED), STATUS_NOERROR) << LastErrorText();
    rig.Device([](kxsim::cSimDevice& d) { d.InjectBusFrame("hs-can", BytesOf(CanMsg(0x7E8, {0x04, 0x41}))); });
    {
        std::unique_lock<std::mutex> guard(probe.lock);
        // The predicate looks at the call count, so a callback that finished before the wait began
        // is not missed.
        ASSERT_TRUE(probe.done.wait_for(guard, std::chrono::seconds(20), [&] { return probe.calls >= 1; }));
        // The ECU's answer to the callback's own request may call it again.
        for (std::int32_t status : probe.statuses) EXPECT_EQ(status, STATUS_NOERROR);
        EXPECT_NE(probe.thread, std::this_thread::get_id());
    }
    // The callback is removed while the channel is still open, before the fixture takes the rig
    // down.
    ASSERT_EQ(PassThruSetIncomingMsgCallback(probe.channel, nullptr, 0), STATUS_NOERROR);
}

TEST_P(CanChannel, DisconnectWakesAThreadWaitingInReadMsgs) {
    const std::uint32_t channel = rig.Connect();
    // Starts at a value other than the expected status, so a read that stored nothing would not
    // pass.
    std::atomic<std::int32_t> status{-1};
    std::atomic<bool> waiting{false};
    std::thread reader([&] {
        PASSTHRU_MSG msg;
        std::uint32_t n = 1;
        // The flag is raised just before the read, so the disconnect may come before or during it.
        // The expected status is the same either way: the channel is gone.
        waiting = true;
        status = PassThruReadMsgs(channel, &msg, &n, 60000);
    });
    while (!waiting) std::this_thread::yield();
    EXPECT_EQ(PassThruDisconnect(channel), STATUS_NOERROR) << LastErrorText();
    // The join comes before the status is looked at, and it also keeps the locals that the thread
    // uses by reference alive until it has ended.
    reader.join();
    EXPECT_EQ(status.load(), ERR_INVALID_CHANNEL_ID);
    EXPECT_EQ(rig.Session().ConnectionStatus(), kx::eConnectionStatus::DEVICE_CONNECTED);
}

TEST_F(CanChannelInProcess, DeviceChannelFilterAndMessageIdsComeFromOneCounter) {
    const std::uint32_t channel = rig.Connect();
    PASSTHRU_MSG mask = CanMsg(0), pattern = CanMsg(0), msg = CanMsg(0x100);
    std::uint32_t filter = 0, periodic = 0;
    ASSERT_EQ(PassThruStartMsgFilter(channel, PASS_FILTER, &mask, &pattern, nullptr, &filter), STATUS_NOERROR);
    ASSERT_EQ(PassThruStartPeriodicMsg(channel, &msg, &periodic, 100), STATUS_NOERROR);
    const std::uint32_t second = rig.Connect(0, 500000, true);
    // Only the order of the identifiers is compared, not their values, so the test does not depend
    // on where the counter stood when the device was opened.
    EXPECT_LT(rig.DeviceId(), channel);
    EXPECT_LT(channel, filter);
    EXPECT_LT(filter, periodic);
    EXPECT_LT(periodic, second);
}

// Runs each TEST_P of CanChannel once per transport. The tests of CanChannelInProcess are not
// affected.
INSTANTIATE_TEST_SUITE_P(Transports, CanChannel, testing::Values(eTransportKind::InProcess, eTransportKind::System),
                         KindName);
