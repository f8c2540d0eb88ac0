// Two channels of one device used from several threads: a write waiting for
// its confirmations on one channel while another channel's requests go on,
// and periodic messages started and stopped while the reader thread delivers
// their echoes.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "channel_rig.h"
#include "eventually.h"

using namespace kxtest;
using kxsim::eTransportKind;

namespace {

std::string KindName(const testing::TestParamInfo<eTransportKind>& info) {
    return info.param == eTransportKind::InProcess ? "InProcess" : "SystemEndpoint";
}

// The device with a second CAN bus on pins 3 and 11 for a CAN_PS channel.
kxsim::sDeviceConfig TwoBusDevice() {
    kxsim::sDeviceConfig c = CanDevice();
    c.timing.txFrameMicros = 1000;
    c.vehicle.buses.push_back(
        kxsim::sBusConfig{"second-can", kxsim::eBusKind::Can, kxsim::eBusTiming::Instant, 3, 11, 500000});
    return c;
}

std::uint32_t GetDataRate(std::uint32_t channel) {
    SCONFIG entry{DATA_RATE, 0};
    SCONFIG_LIST list{1, &entry};
    EXPECT_EQ(PassThruIoctl(channel, GET_CONFIG, &list, nullptr), STATUS_NOERROR) << LastErrorText();
    return entry.Value;
}

class ChannelThreads : public testing::TestWithParam<eTransportKind> {};

}  // namespace

// The device's clock stands still, so channel A's write cannot be confirmed
// until the test moves it; channel B's GET_CONFIG and StartMsgFilter must
// complete meanwhile. The figures (B's request while A waits, and alone) are
// printed, not bounded.
TEST_P(ChannelThreads, ARequestOnOneChannelCompletesWhileAnotherChannelsWriteWaits) {
    kxsim::cManualClock clock;
    cChannelRig rig(GetParam(), TwoBusDevice(), &clock);
    const std::uint32_t a = rig.Connect();
    const std::uint32_t b = rig.Connect(0, 500000, true);
    ASSERT_NE(a, 0u);
    ASSERT_NE(b, 0u);
    using tClock = std::chrono::steady_clock;
    auto micros = [](tClock::duration d) { return std::chrono::duration_cast<std::chrono::microseconds>(d).count(); };

    auto start = tClock::now();
    EXPECT_EQ(GetDataRate(b), 500000u);
    const auto alone = micros(tClock::now() - start);

    std::atomic<bool> written{false};
    auto write = std::async(std::launch::async, [&] {
        PASSTHRU_MSG msg = CanMsg(0x123, {1, 2, 3});
        std::uint32_t n = 1;
        const std::int32_t status = PassThruWriteMsgs(a, &msg, &n, 60000);
        written = true;
        return std::make_pair(status, n);
    });
    // The write is with the device once its message is queued there.
    while (!rig.Device([](kxsim::cSimDevice& d) {
        for (const kxsim::cSimChannel* c : d.Channels())
            if (c->QueuedMessages() != 0) return true;
        return false;
    }))
        std::this_thread::yield();

    start = tClock::now();
    EXPECT_EQ(GetDataRate(b), 500000u);
    const auto during = micros(tClock::now() - start);
    PASSTHRU_MSG mask = CanMsg(0, {}, 0, CAN_PS), pattern = CanMsg(0, {}, 0, CAN_PS);
    std::uint32_t filter = 0;
    EXPECT_EQ(PassThruStartMsgFilter(b, PASS_FILTER, &mask, &pattern, nullptr, &filter), STATUS_NOERROR)
        << LastErrorText();
    EXPECT_FALSE(written) << "channel A's write ended before the device's clock moved";

    clock.AdvanceMs(10);
    const auto [status, n] = write.get();
    EXPECT_EQ(status, STATUS_NOERROR) << LastErrorText();
    EXPECT_EQ(n, 1u);
    std::printf("GET_CONFIG on channel B: %lld us alone, %lld us while channel A's write waits\n",
                static_cast<long long>(alone), static_cast<long long>(during));
}

INSTANTIATE_TEST_SUITE_P(Transports, ChannelThreads,
                         testing::Values(eTransportKind::InProcess, eTransportKind::System), KindName);

// Application threads start and stop periodic messages while the reader
// thread delivers the device's iMsgTxDonePeriodic for them (and for the ones
// running all along) and their loopback echoes; run under the sanitizers.
TEST(ChannelThreadsInProcess, PeriodicMessagesStartAndStopWhileTheirEchoesArrive) {
    cChannelRig rig(eTransportKind::InProcess);
    const std::uint32_t channel = rig.Connect();
    ASSERT_NE(channel, 0u);
    SCONFIG loopback{LOOPBACK, 1};
    SCONFIG_LIST list{1, &loopback};
    ASSERT_EQ(PassThruIoctl(channel, SET_CONFIG, &list, nullptr), STATUS_NOERROR) << LastErrorText();
    PASSTHRU_MSG msg = CanMsg(0x7DF, {0x02, 0x01, 0x0C});
    std::uint32_t steady[4] = {};
    for (auto& id : steady) ASSERT_EQ(PassThruStartPeriodicMsg(channel, &msg, &id, 5), STATUS_NOERROR);

    constexpr int kCycles = 200;
    constexpr std::uint32_t kEchoes = 200;
    std::atomic<std::uint32_t> echoes{0};
    std::atomic<int> failures{0};
    std::atomic<int> churning{3};
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < kCycles || echoes < kEchoes; ++i) {
                PASSTHRU_MSG own = CanMsg(0x7E0, {0x02, 0x01, 0x0D});
                std::uint32_t id = 0;
                if (PassThruStartPeriodicMsg(channel, &own, &id, 5) != STATUS_NOERROR) ++failures;
                else if (PassThruStopPeriodicMsg(channel, id) != STATUS_NOERROR) ++failures;
            }
            --churning;
        });
    std::vector<PASSTHRU_MSG> got(100);
    while (churning != 0) {
        std::uint32_t n = static_cast<std::uint32_t>(got.size());
        PassThruReadMsgs(channel, got.data(), &n, 100);
        echoes += n;
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures, 0);
    EXPECT_GE(echoes, kEchoes);
    for (auto id : steady) EXPECT_EQ(PassThruStopPeriodicMsg(channel, id), STATUS_NOERROR) << LastErrorText();
}

namespace {

// How one side of a race for the same pins or hardware takes its channel:
// PassThruConnect, and for a pin-selected protocol SET_CONFIG of its pin
// parameter (where a pin-selected channel is opened on the device).
struct sClaim {
    std::uint32_t protocolId, flags, baud, pinParameter, pinValue;
};

struct sClaimResult {
    std::int32_t status;
    std::string text;
    std::uint32_t channel;
};

sClaimResult Claim(std::uint32_t device, const sClaim& c) {
    std::uint32_t channel = 0;
    std::int32_t status = PassThruConnect(device, c.protocolId, c.flags, c.baud, &channel);
    if (status == STATUS_NOERROR && c.pinParameter != 0) {
        SCONFIG pins{c.pinParameter, c.pinValue};
        SCONFIG_LIST list{1, &pins};
        status = PassThruIoctl(channel, SET_CONFIG, &list, nullptr);
    }
    return {status, status == STATUS_NOERROR ? "" : LastErrorText(), channel};
}

}  // namespace

// Two threads take channels that need the same pins or hardware of one
// device while the device has not yet answered the first one's
// cOpenChannel: the second finds them held, with the status and text of a
// sequential refusal, and sends nothing that the device would refuse.
TEST(ChannelThreadsInProcess, TwoChannelsTakingTheSameHardwareAtOnceGetTheRefusalOfOneAfterTheOther) {
    struct sCase {
        const char* name;
        sClaim first, second;
        std::int32_t status;
        const char* text;
    };
    const sClaim can{CAN, 0, 500000, 0, 0}, iso{ISO15765, 0, 500000, 0, 0};
    const sClaim canPs{CAN_PS, 0, 500000, J1962_PINS, 0x030B}, isoPs{ISO15765_PS, 0, 500000, J1962_PINS, 0x030B};
    const sClaim j1939{J1939_PS, CAN_29BIT_ID, 500000, J1939_PINS, 0x0304};
    const sCase cases[] = {
        {"CAN twice", can, can, ERR_CHANNEL_IN_USE, "There's already a 5:CAN channel open"},
        {"ISO15765 on CAN's pins", can, iso, ERR_PIN_INVALID, "Somebody is already using these pins"},
        {"ISO15765 on J1939's pins", j1939, iso, ERR_PIN_INVALID, "Somebody is already using these pins"},
        {"CAN_PS twice on 3/11", canPs, canPs, ERR_PIN_IN_USE, "Another channel is already using these pins"},
        {"CAN_PS on ISO15765_PS's pins", isoPs, canPs, ERR_PIN_IN_USE, "Another channel is already using these pins"},
    };
    for (const sCase& c : cases) {
        SCOPED_TRACE(c.name);
        kxsim::cManualClock clock;
        cChannelRig rig(eTransportKind::InProcess, TwoBusDevice(), &clock);
        // The first cOpenChannel is carried out at once and answered once
        // the device's clock has moved by 10 ms.
        kxsim::sFaultRule late;
        late.command = kx::vexa::cOpenChannel;
        late.action = kxsim::eFaultAction::Delay;
        late.delayMs = 10;
        rig.Device([&](kxsim::cSimDevice& d) { d.AddFault(late); });
        auto first = std::async(std::launch::async, [&] { return Claim(rig.DeviceId(), c.first); });
        ASSERT_TRUE(kxtest::Eventually(
            [&] { return rig.Device([](kxsim::cSimDevice& d) { return d.Stats().faultsApplied == 1; }); },
            std::chrono::seconds(10)));
        auto second = std::async(std::launch::async, [&] { return Claim(rig.DeviceId(), c.second); });
        // The second either fails at once, meeting the device's refusal,
        // or waits for the first to stand.
        second.wait_for(std::chrono::milliseconds(200));
        clock.AdvanceMs(10);
        rig.Device([](kxsim::cSimDevice& d) { d.Advance(); });
        const sClaimResult a = first.get(), b = second.get();
        EXPECT_EQ(a.status, STATUS_NOERROR) << a.text;
        EXPECT_EQ(b.status, c.status) << b.text;
        EXPECT_EQ(b.text, c.text);
        if (b.channel != 0) PassThruDisconnect(b.channel);
        if (a.channel != 0) EXPECT_EQ(PassThruDisconnect(a.channel), STATUS_NOERROR) << LastErrorText();
    }
}

// A periodic message stopped by one thread while another thread's
// CLEAR_PERIODIC_MSGS is with the device (carried out there, its answer
// not yet back): the stop finds the message cleared, as it would after the
// clear, instead of asking the device to remove what it no longer has.
TEST(ChannelThreadsInProcess, AStopDuringAnotherThreadsClearFindsTheMessageCleared) {
    kxsim::cManualClock clock;
    cChannelRig rig(eTransportKind::InProcess, TwoBusDevice(), &clock);
    const std::uint32_t channel = rig.Connect();
    ASSERT_NE(channel, 0u);
    PASSTHRU_MSG msg = CanMsg(0x7DF, {0x02, 0x01, 0x0C});
    std::uint32_t id = 0;
    ASSERT_EQ(PassThruStartPeriodicMsg(channel, &msg, &id, 100), STATUS_NOERROR) << LastErrorText();
    kxsim::sFaultRule late;
    late.command = kx::vexa::cTableClear;
    late.action = kxsim::eFaultAction::Delay;
    late.delayMs = 10;
    rig.Device([&](kxsim::cSimDevice& d) { d.AddFault(late); });
    auto clear = std::async(std::launch::async, [&] {
        const std::int32_t status = PassThruIoctl(channel, CLEAR_PERIODIC_MSGS, nullptr, nullptr);
        return std::make_pair(status, status == STATUS_NOERROR ? std::string() : LastErrorText());
    });
    ASSERT_TRUE(kxtest::Eventually(
        [&] { return rig.Device([](kxsim::cSimDevice& d) { return d.Stats().faultsApplied == 1; }); },
        std::chrono::seconds(10)));
    auto stop = std::async(std::launch::async, [&] {
        const std::int32_t status = PassThruStopPeriodicMsg(channel, id);
        return std::make_pair(status, status == STATUS_NOERROR ? std::string() : LastErrorText());
    });
    stop.wait_for(std::chrono::milliseconds(200));  // it fails at once, or waits for the clear
    clock.AdvanceMs(10);
    rig.Device([](kxsim::cSimDevice& d) { d.Advance(); });
    const auto cleared = clear.get();
    EXPECT_EQ(cleared.first, STATUS_NOERROR) << cleared.second;
    const auto stopped = stop.get();
    EXPECT_EQ(stopped.first, ERR_INVALID_MSG_ID) << stopped.second;
    EXPECT_EQ(stopped.second, "Invalid MsgID: " + std::to_string(id));
}
