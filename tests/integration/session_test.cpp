// The device session over the scripted in-process link, where the test
// shapes what the device sends: the response wait and what it drops, losing
// the link (time-out, unplug), the dispatcher's rules, response slots side by
// side, indications nobody waits for, the device dump. What every rig shares
// is in sim_session_test.cpp.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <map>
#include <optional>
#include <string>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "captured_log.h"
#include "errors.h"
#include "firmware/carried_images.h"
#include "eventually.h"
#include "hex_bytes.h"
#include "session_rig.h"

using namespace kx;
using namespace kx::vexa;
using namespace kxtest;

namespace {

// Board 1, endpoint 5. Tests use other endpoints of the same board as addresses that have no
// channel, or a second one.
constexpr cVexaAddress kChannelAddress{0x01, 0x05};

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Runs `call` on its own thread and reports how it ended.
struct Waiter {
    std::atomic<bool> done{false};
    std::atomic<bool> disconnected{false};
    std::atomic<std::int32_t> status{0};
    std::thread thread;

    template <class Call>
    void Start(Call call) {
        // The thread keeps its own copy of the call but points to this Waiter, which therefore
        // must not move while the thread runs.
        thread = std::thread([this, call] {
            try {
                call();
            } catch (const vexaErrorBase& error) {
                disconnected = error.IsDisconnect();
                status = error.Status();
            }
            // Set last, so a test that sees done can rely on disconnected and status being final.
            done = true;
        });
    }
    // Returns false if the call is still running after that many seconds. The thread goes on and
    // is joined by the destructor.
    bool AwaitDone(double seconds) {
        return kxtest::Eventually([&] { return done.load(); },
                                  std::chrono::duration_cast<std::chrono::milliseconds>(
                                      std::chrono::duration<double>(seconds)));
    }
    ~Waiter() {
        // The join makes a call that does not end hang the test. Declare a Waiter after the rig it
        // uses, so that its thread has ended before the session is destroyed.
        if (thread.joinable()) thread.join();
    }
};

cWireFrame Indication(cVexaAddress src, std::uint16_t majTid, std::uint16_t minTid, std::uint32_t code) {
    return MakeIndication(src, majTid, minTid, code, 1000);
}

std::shared_ptr<cRecordingChannel> AddChannel(cPassThruState& session, cVexaAddress address = kChannelAddress) {
    auto channel = std::make_shared<cRecordingChannel>(&session);
    // All channels made here carry channelId 7 from RecordingSetup(); the dispatcher finds them by
    // this address.
    EXPECT_TRUE(session.RegisterChannel(address, channel));
    return channel;
}

// Dispatches on the calling thread, bypassing link and reader, so the effects of the frame can be
// checked as soon as the call returns.
void Feed(cPassThruState& session, const cWireFrame& frame) { session.Dispatch(frame.Data(), frame.Size()); }

// The healthy simulated device with these device values and strings.
kxsim::sDeviceConfig Device(std::map<std::uint32_t, std::uint32_t> values,
                            std::map<std::uint32_t, std::string> strings = {}) {
    // Starts from the healthy device and replaces only the given entries, so the parameters a test
    // does not mention keep their normal answers.
    kxsim::sDeviceConfig config = cSimulatedResponder::Healthy();
    for (const auto& [id, value] : values) config.values[id] = value;
    for (const auto& [id, text] : strings) config.strings[id] = text;
    return config;
}

// A rule that holds back the answers of `count` requests of `command`
// (negative: of every one), optionally only those for one parameter.
kxsim::sFaultRule Withheld(std::uint16_t command, std::int32_t count = 1,
                           std::optional<std::uint32_t> argument = std::nullopt) {
    kxsim::sFaultRule rule;
    rule.command = command;
    rule.action = kxsim::eFaultAction::Withhold;
    rule.count = count;
    rule.argument = argument;
    return rule;
}

}  // namespace

// ---- Response wait -----------------------------------------------------------

TEST(SessionWait, DropsTooSmallAndForeignFramesAndTakesTheAnswer) {
    cCapturedLog::Get().Reset();
    SessionRig rig({}, true, Device({{0x2F, 42}}));
    // Before the real answer: a 16-byte frame with the right ids, the answer
    // from the wrong source, and the answer with the wrong maj_tID.
    rig.device.SetResponder([&](const cWireFrame& request, cScriptedDevice& device) {
        // Replaces the rig's own responder but still takes the genuine answer from the model, so
        // the three spoiled frames differ from it in one respect each.
        cWireFrame answer = *rig.model.Answer(request);
        cWireFrame tiny = cWireFrame::FromBytes(cByteSpan(answer.Data(), 16));
        device.Send(tiny);
        cWireFrame wrongSource = answer;
        // Header() is copied out here, so a change takes effect only when SetHeader writes it
        // back.
        sFrameHeader h = answer.Header();
        h.src = cVexaAddress(0x02, 0x00);
        wrongSource.SetHeader(h);
        device.Send(wrongSource);
        cWireFrame wrongMaj = answer;
        h = answer.Header();
        // The next id belongs to no open slot, as the request under way is the only one.
        h.majTid = static_cast<std::uint16_t>(h.majTid + 1);
        wrongMaj.SetHeader(h);
        device.Send(wrongMaj);
        device.Send(answer);
    });
    // All four frames are sent in order, so the wait must get past the first three without failing
    // or breaking the session.
    EXPECT_EQ(rig.S().GetDeviceValue(kMainBoardAddress, 0x2F), 42u);
    EXPECT_TRUE(cCapturedLog::Get().Has("Buffer is hosed. nBytesResp=16 is too small for wire protocol"));
}

// One unanswered request is enough to give up the device: after 300 ms the requester breaks the
// session, and the break closes the link and wakes threads that wait for something else entirely.
TEST(SessionWait, WithheldResponseTimesOutBreaksTheSessionAndWakesEveryWaiter) {
    cCapturedLog::Get().Reset();
    SessionRig rig(ShortTimings());
    auto channel = AddChannel(rig.S());
    rig.model.Control([](kxsim::cSimDevice& d) { d.AddFault(Withheld(cGetValue)); });

    // A reader of the channel's receive FIFO and a transmit-like waiter on
    // the channel's slot, both with long time-outs of their own.
    Waiter reader;
    reader.Start([&] {
        PASSTHRU_MSG msgs[1];
        channel->Rx().data_obtain(msgs, 1, 60000);
    });
    Waiter requester;
    Waiter slotWaiter;
    std::atomic<bool> slotOpen{false};
    slotWaiter.Start([&] {
        cRequestScope scope(rig.S(), kChannelAddress);
        // Set once the slot exists. The test thread spins on it below, so that the request that
        // breaks the session cannot overtake the slot's opening.
        slotOpen = true;
        std::uint8_t frame[64];
        scope.TakeFrame(Deadline::AfterMs(60000), frame, sizeof frame);
    });
    while (!slotOpen) std::this_thread::yield();
    const auto start = Clock::now();
    requester.Start([&] { rig.S().GetDeviceValue(kMainBoardAddress, 0x2F); });

    ASSERT_TRUE(requester.AwaitDone(5));
    // The wait is 300 ms; 10 ms are allowed for clock granularity. An earlier end would mean that
    // something other than the time-out ended the request.
    EXPECT_GE(SecondsSince(start), 0.29);
    EXPECT_TRUE(requester.disconnected);
    EXPECT_EQ(requester.status, ERR_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(rig.S().ConnectionStatus(), eConnectionStatus::DEVICE_CONNECTION_BROKEN);
    EXPECT_TRUE(cCapturedLog::Get().Has("   data_block_for_response disconnect timed out"));
    // Both other waiters are woken by the break, not by time-outs of their own.
    ASSERT_TRUE(reader.AwaitDone(1));
    EXPECT_TRUE(reader.disconnected);
    ASSERT_TRUE(slotWaiter.AwaitDone(1));
    EXPECT_TRUE(slotWaiter.disconnected);
    // The request was not sent a second time before the session was given up.
    EXPECT_EQ(rig.device.RequestCount(), 1u);
    EXPECT_FALSE(rig.S().Link().IsConnected());
}

TEST(SessionWait, DefaultsAreTenSecondsAndAQuarterSecond) {
    // Rigs built without ShortTimings() run with these values.
    sSessionTimings timings;
    EXPECT_EQ(timings.responseWaitMs, 10000u);
    EXPECT_EQ(timings.echoWaitMs, 250u);
}

// The session is already broken, so the request must raise the disconnect error without sending
// and without starting its ten-second wait.
TEST(SessionWait, RequestOnABrokenSessionFailsAtOnce) {
    SessionRig rig;
    rig.S().MarkConnectionBroken();
    const auto start = Clock::now();
    try {
        rig.S().GetDeviceValue(kMainBoardAddress, 1);
        // Reached only if the request returned normally, which counts as a failure here.
        FAIL();
    } catch (const vexaErrorBase& error) {
        EXPECT_TRUE(error.IsDisconnect());
        EXPECT_EQ(Narrow(error.TextString()), "Device not connected or connection broken");
    }
    // One second is far below the ten-second response wait, so a request that had waited would be
    // caught.
    EXPECT_LT(SecondsSince(start), 1.0);
    EXPECT_EQ(rig.device.RequestCount(), 0u);
}

// Unlike the previous test nothing has broken the session; there is simply no running link to
// carry the request. The caller must still see a disconnect, and at once.
TEST(SessionWait, RequestOnALinkNeverStartedFailsAtOnce) {
    SessionRig rig(sSessionTimings{}, /*start=*/false);
    const auto start = Clock::now();
    try {
        rig.S().CloseDevice();
        FAIL();
    } catch (const vexaErrorBase& error) {
        EXPECT_TRUE(error.IsDisconnect());
    }
    EXPECT_LT(SecondsSince(start), 1.0);
}

// ---- Losing the link ---------------------------------------------------------

TEST(SessionLink, UnplugMidRequestBreaksTheSessionAndNothingHangs) {
    cCapturedLog::Get().Reset();
    SessionRig rig;  // the real 10 s wait: the unplug must end it, not the clock
    auto channel = AddChannel(rig.S());
    rig.model.Control([](kxsim::cSimDevice& d) { d.AddFault(Withheld(cGetValue)); });
    Waiter requester;
    Waiter reader;
    // The reader may start its wait before or after the unplug: a wait that
    // is woken by the loss raises, a read that finds the FIFO closed already
    // returns nothing at once. Either way it must not wait out its time-out.
    std::atomic<bool> closedAtEntry{false};
    reader.Start([&] {
        PASSTHRU_MSG msgs[1];
        // The assignment happens only if the call returns. If it raises, closedAtEntry stays false
        // and the Waiter records the disconnect instead, which gives the two accepted outcomes.
        closedAtEntry = channel->Rx().data_obtain(msgs, 1, 60000) == 0;
    });
    requester.Start([&] { rig.S().GetDeviceValue(kMainBoardAddress, 0x2F); });
    // Waits until the request has reached the device. An unplug before that would test a request
    // on a dead link, not one in the middle of its wait.
    ASSERT_TRUE(rig.device.AwaitRequests(1));
    const auto start = Clock::now();
    rig.host->Unplug();
    ASSERT_TRUE(requester.AwaitDone(2));
    ASSERT_TRUE(reader.AwaitDone(2));
    EXPECT_LT(SecondsSince(start), 2.0);
    EXPECT_TRUE(requester.disconnected);
    EXPECT_TRUE(reader.disconnected || closedAtEntry);
    EXPECT_EQ(rig.S().ConnectionStatus(), eConnectionStatus::DEVICE_CONNECTION_BROKEN);
    // The reader thread writes this line as it ends, possibly after the waiters have been woken,
    // so the test waits for it.
    EXPECT_TRUE(cCapturedLog::Get().AwaitLine("   upstream_main disconnect"));
    // Marking it broken again (as the call frame does) joins nothing new.
    rig.S().MarkConnectionBroken();
    rig.S().MarkConnectionBroken();
}

// Breaking the connection normally joins the reader thread. Done on that very thread, the join
// would wait for itself, so it has to be left to a later caller.
TEST(SessionLink, MarkBrokenFromTheReaderThreadDoesNotWaitForItself) {
    SessionRig rig;
    // A channel whose handler loses the link on the reader thread.
    class cFailingChannel : public cRecordingChannel {
    public:
        explicit cFailingChannel(cPassThruState* session)
            : cPassThruChannel(RecordingSetup(session)), cRecordingChannel(session) {}
        void OnIndication(const cFrameView&) override { Session()->MarkConnectionBroken(); }
    };
    auto channel = std::make_shared<cFailingChannel>(&rig.S());
    rig.S().RegisterChannel(kChannelAddress, channel);
    // The frame goes through the link so that the handler really runs on the reader thread; Feed()
    // would run it on the test's own thread. Which indication it is does not matter.
    rig.device.Send(Indication(kChannelAddress, 0, 0, iMsgRxStart));
    EXPECT_TRUE(kxtest::Eventually([&] { return !rig.S().Link().IsConnected(); }));
    EXPECT_EQ(rig.S().ConnectionStatus(), eConnectionStatus::DEVICE_CONNECTION_BROKEN);
    rig.S().MarkConnectionBroken();  // joins the reader, which has ended by itself
}

// A broken session stays broken: SetConnected() then returns false and leaves the status alone, so
// an open that finishes late cannot revive it.
TEST(SessionLink, ConnectedOnlyBeforeTheBreak) {
    SessionRig rig;
    EXPECT_TRUE(rig.S().SetConnected());
    EXPECT_EQ(rig.S().ConnectionStatus(), eConnectionStatus::DEVICE_CONNECTED);
    rig.S().MarkConnectionBroken();
    EXPECT_FALSE(rig.S().SetConnected());
    EXPECT_EQ(rig.S().ConnectionStatus(), eConnectionStatus::DEVICE_CONNECTION_BROKEN);
}

// ---- Transaction ids and concurrency --------------------------------------

TEST(SessionRequests, ScopesNestEachWithItsOwnTransactionId) {
    SessionRig rig({}, true, Device({{0x2F, 12}}));
    // Stays open while GetDeviceValue makes a request of its own, so the inner answer must go by
    // its transaction id and not to the slot that was opened first.
    cRequestScope outer(rig.S(), kChannelAddress);
    EXPECT_EQ(rig.S().GetDeviceValue(kMainBoardAddress, 0x2F), 12u);
    cRequestScope inner(rig.S(), kChannelAddress);
    EXPECT_NE(inner.TransactionId(), outer.TransactionId());
    // Two, not three: the slot of the finished GetDeviceValue is gone again.
    EXPECT_EQ(rig.S().Slots().OpenSlots(), 2u);
}

// The answer to a request is delivered by the reader thread. A request made on that thread would
// block the one thread that could complete it, so it is refused outright.
TEST(SessionRequests, RequestFromTheReaderThreadFailsAtOnce) {
    SessionRig rig;
    // A channel whose handler asks the device something, as an
    // application's incoming-message callback might.
    class cAskingChannel : public cRecordingChannel {
    public:
        explicit cAskingChannel(cPassThruState* session)
            : cPassThruChannel(RecordingSetup(session)), cRecordingChannel(session) {}
        void OnIndication(const cFrameView&) override {
            try {
                Session()->CloseDevice();
            } catch (const vexaErrorBase& error) {
                text = Narrow(error.TextString());
            }
            // Written after the text, which is no atomic. The test reads the text only once it has
            // seen done.
            done = true;
        }
        std::string text;
        std::atomic<bool> done{false};
    };
    auto channel = std::make_shared<cAskingChannel>(&rig.S());
    rig.S().RegisterChannel(kChannelAddress, channel);
    rig.device.Send(Indication(kChannelAddress, 0, 0, iMsgRxStart));
    ASSERT_TRUE(kxtest::Eventually([&] { return channel->done.load(); }));
    EXPECT_EQ(channel->text, "Device requests cannot be made on the device's reader thread");
    // The refusal comes before anything is sent, so no answer is left to arrive without a waiter.
    EXPECT_EQ(rig.device.RequestCount(), 0u);
    // The same request succeeds from another thread, which shows that the refusal did not break
    // the session.
    EXPECT_NO_THROW(rig.S().CloseDevice());
}

// ---- Waiters side by side ----------------------------------------------------

TEST(SessionSlots, ARequestCompletesWhileAnotherWaitsForALateAnswer) {
    SessionRig rig({}, true, Device({{0x2F, 21}}, {{1, "one"}}));
    // Holds back one answer, and only for parameter 0x2F, so the requests for 0x2A and the string
    // get theirs normally.
    rig.model.Control([](kxsim::cSimDevice& d) { d.AddFault(Withheld(cGetValue, 1, 0x2F)); });
    std::atomic<std::uint32_t> late{0};
    Waiter waiter;
    waiter.Start([&] { late = rig.S().GetDeviceValue(kMainBoardAddress, 0x2F); });
    // Without this the request below might be sent first, and nothing would then be waiting side
    // by side.
    ASSERT_TRUE(rig.device.AwaitRequests(1));
    // The first answer is still held back: this one goes out and comes back meanwhile.
    EXPECT_EQ(rig.S().GetDeviceValue(kMainBoardAddress, 0x2A), kx::firmware::kCarriedBootloaderVersion);
    EXPECT_EQ(rig.S().GetString(kMainBoardAddress, 1), L"one");
    // Both later requests have completed, yet the first must still be waiting: neither answer may
    // have ended its wait.
    EXPECT_FALSE(waiter.done);
    rig.model.ReleaseWithheld(rig.device);
    waiter.thread.join();
    EXPECT_FALSE(waiter.disconnected);
    EXPECT_EQ(late, 21u);
    // This is the status a rig starts with, as no test code called SetConnected(). Here it means
    // that the session was not broken.
    EXPECT_EQ(rig.S().ConnectionStatus(), eConnectionStatus::DEVICE_NOT_CONNECTED);
    EXPECT_EQ(rig.S().Slots().OpenSlots(), 0u);
}

TEST(SessionSlots, AnswersInReverseOrderReachTheirOwnWaiters) {
    SessionRig rig;
    constexpr std::uint32_t kWaiters = 6;
    std::mutex lock;
    std::condition_variable allHeld;
    std::vector<cWireFrame> held;
    // Only collects: each answer is built at once but kept, so all the requesters are waiting at
    // the same time.
    rig.device.SetResponder([&](const cWireFrame& request, cScriptedDevice&) {
        const std::uint32_t parameter = request.Payload().U32(0);
        std::lock_guard<std::mutex> guard(lock);
        // The answer is three times the parameter, which ties it to its request. For k = 2 the
        // parameter is 0x102, or 258, and the answer 774; a swapped answer would show as the wrong
        // number.
        held.push_back(MakeResponse(request.Header(), sGetValueResp{eSuccess, parameter * 3}));
        allHeld.notify_all();
    });
    // Half to the main board, half to a channel's endpoint.
    std::vector<std::uint32_t> got(kWaiters, 0);
    std::vector<std::thread> threads;
    for (std::uint32_t k = 0; k < kWaiters; ++k) {
        threads.emplace_back([&, k] {
            // Even requests go to the main board and odd ones to the channel, so answers from two
            // sources are mixed as well as reversed.
            const cVexaAddress to = k % 2 == 0 ? kMainBoardAddress : kChannelAddress;
            got[k] = rig.S().GetDeviceValue(to, 0x100 + k);
        });
    }
    {
        std::unique_lock<std::mutex> guard(lock);
        // No answer leaves before all six requests are in; otherwise the early ones could be
        // served in their own order.
        allHeld.wait(guard, [&] { return held.size() == kWaiters; });
        for (auto it = held.rbegin(); it != held.rend(); ++it) rig.device.Send(*it);
    }
    for (auto& thread : threads) thread.join();
    for (std::uint32_t k = 0; k < kWaiters; ++k) EXPECT_EQ(got[k], (0x100 + k) * 3) << k;
}

// A slot takes a frame if both the transaction id and the source fit. The rows spoil one of the
// two at a time, and a frame that fits no slot must be counted as unclaimed.
TEST(SessionSlots, OnlyTheOpenSlotOfTheFramesSourceAndIdTakesIt) {
    const cVexaAddress second(0x01, 0x06);
    struct Case {
        const char* name;
        cVexaAddress src;
        int tidOffset;  // from the scope's maj_tID
        bool claimed;
    };
    const Case cases[] = {
        {"its own", kChannelAddress, 0, true},
        {"its second address", second, 0, true},
        {"another source", cVexaAddress(0x01, 0x07), 0, false},
        {"the main board", kMainBoardAddress, 0, false},
        {"an id no slot holds", kChannelAddress, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SessionRig rig;
        // The scope may name a second address, and then an answer from either one is its own.
        cRequestScope scope(rig.S(), kChannelAddress, second);
        const auto tid = static_cast<std::uint16_t>(scope.TransactionId() + c.tidOffset);
        const std::uint32_t before = rig.S().UnclaimedFrames();
        // The header is that of a request, destination first; MakeResponse turns it round, so the
        // frame comes from c.src.
        Feed(rig.S(), MakeResponse(sFrameHeader{c.src, kHostAddress, cGetValue, tid, 0}, sGetValueResp{eSuccess, 5}));
        EXPECT_EQ(scope.HasFrames(), c.claimed);
        // A refused frame must not just vanish: for the offset of 1, say, HasFrames() is false and
        // the count goes up by one.
        EXPECT_EQ(rig.S().UnclaimedFrames() - before, c.claimed ? 0u : 1u);
    }
}

TEST(SessionSlots, AStrayAnswerLeavesTheWaiterToItsOwn) {
    SessionRig rig({}, true, Device({{0x2F, 8}}));
    // Before the real answer: an answer to a request nobody waits for (a
    // maj_tID that no slot holds, as after a requester gave up).
    rig.device.SetResponder([&](const cWireFrame& request, cScriptedDevice& device) {
        sFrameHeader stray = request.Header();
        // Shifts the id by 100 away from the only open slot, so no slot can match.
        stray.majTid = static_cast<std::uint16_t>(stray.majTid + 100);
        device.Send(MakeResponse(stray, sGetValueResp{eSuccess, 99}));
        device.Send(*rig.model.Answer(request));
    });
    // If the stray frame had been taken, the result would be 99.
    EXPECT_EQ(rig.S().GetDeviceValue(kMainBoardAddress, 0x2F), 8u);
    EXPECT_EQ(rig.S().UnclaimedFrames(), 1u);
}

TEST(SessionSlots, UnplugWakesEveryWaiterAtOnce) {
    SessionRig rig;  // the real waits: the unplug must end them
    auto channel = AddChannel(rig.S());
    // The count of -1 holds back the answers of all three requesters, not just of the first.
    rig.model.Control([](kxsim::cSimDevice& d) { d.AddFault(Withheld(cGetValue, -1)); });
    std::array<Waiter, 3> requesters;
    for (std::uint32_t k = 0; k < requesters.size(); ++k)
        requesters[k].Start([&, k] { rig.S().GetDeviceValue(k == 0 ? kMainBoardAddress : kChannelAddress, k); });
    Waiter writer;  // a transmit transaction waiting for its confirmations
    writer.Start([&] {
        cRequestScope scope(rig.S(), kChannelAddress);
        std::uint8_t frame[64];
        // Discards whatever frames come and goes on waiting. Only the error raised by the break
        // should end the loop, as the deadline is a minute away.
        while (scope.TakeFrame(Deadline::AfterMs(60000), frame, sizeof frame) != kFifoTimedOut) {
        }
    });
    // All three requests must be at the device before the unplug, so that it meets real waits.
    ASSERT_TRUE(rig.device.AwaitRequests(requesters.size()));
    rig.host->Unplug();
    for (Waiter& w : requesters) {
        w.thread.join();
        EXPECT_TRUE(w.disconnected);
    }
    writer.thread.join();
    // Holds even if the writer was slow to start: on a broken session opening the scope raises the
    // same error, as the last line of this test shows.
    EXPECT_TRUE(writer.disconnected);
    EXPECT_EQ(rig.S().ConnectionStatus(), eConnectionStatus::DEVICE_CONNECTION_BROKEN);
    EXPECT_THROW(cRequestScope(rig.S(), kChannelAddress), vexaErrorDisconnect);
}

// A missed answer to a request breaks the session, but a bare TakeFrame only reports the time-out.
// A caller that just polls, as with the deadline of 0 here, must not lose the device by it.
TEST(SessionSlots, AMissedDeadlineOfAFrameTakeIsTheCallersToJudge) {
    SessionRig rig;
    cRequestScope scope(rig.S(), kChannelAddress);
    std::uint8_t frame[64];
    EXPECT_EQ(scope.TakeFrame(Deadline::AfterMs(0), frame, sizeof frame), kFifoTimedOut);
    EXPECT_EQ(rig.S().ConnectionStatus(), eConnectionStatus::DEVICE_NOT_CONNECTED);
    EXPECT_NO_THROW(rig.S().CloseDevice());
}

TEST(SessionSlots, AnIdHeldByAnOpenSlotIsNeverHandedOutAgain) {
    SessionRig rig(ShortTimings());
    // Held by pointer so that a single scope can be closed later, out of order.
    std::vector<std::unique_ptr<cRequestScope>> scopes;
    std::set<std::uint16_t> ids;
    // The counter wraps while the first ids are still held.
    rig.S().TransactionCounter().Reset(200);
    for (int i = 0; i < 255; ++i) {
        scopes.push_back(std::make_unique<cRequestScope>(rig.S(), kChannelAddress));
        ids.insert(scopes.back()->TransactionId());
    }
    // The set drops duplicates, so a size of 255 means that no id was given out twice. Zero is
    // left out of the range.
    EXPECT_EQ(ids.size(), 255u);
    EXPECT_EQ(ids.count(0), 0u);
    // All 255 held: the next one waits for a free id, at most the response
    // wait, and fails without breaking the session.
    try {
        // Waits up to the 300 ms of ShortTimings(). The failure is not a disconnect: the device is
        // fine, the ids are just used up.
        cRequestScope extra(rig.S(), kChannelAddress);
        FAIL();
    } catch (const vexaErrorBase& error) {
        EXPECT_FALSE(error.IsDisconnect());
        EXPECT_EQ(Narrow(error.TextString()), "Too many device requests in progress");
    }
    EXPECT_EQ(rig.S().ConnectionStatus(), eConnectionStatus::DEVICE_NOT_CONNECTED);
    // One id comes free: a waiting opener gets exactly that one.
    std::atomic<std::uint16_t> reopened{0};
    // The thread may start to wait before or after the id is freed below. Both must work, as long
    // as the id comes free within the response wait.
    std::thread opener([&] {
        cRequestScope scope(rig.S(), kMainBoardAddress);
        reopened = scope.TransactionId();
    });
    // Read before the reset, which destroys the scope.
    const std::uint16_t freed = scopes[77]->TransactionId();
    scopes[77].reset();
    opener.join();
    EXPECT_EQ(reopened, freed);
}

// A write that met a full queue waits for room, and room is made by whichever message is sent
// next, often one of an earlier write. That confirmation must reach the waiting write although its
// transaction id is another.
TEST(SessionSlots, TheWakeUpAfterAFullQueueReachesTheWaitingWriteWhateverItsId) {
    struct Case {
        const char* name;
        bool queueFull;        // the waiting write got eMsgDiscardedQueueFull
        int confirmedOffset;   // maj_tID of the confirmation, from the write's
        std::uint16_t minTid;
        std::uint32_t framesInWrite;  // after the confirmation
    };
    // A min_tID of 1 marks the last message of a write. Two frames are expected after a full
    // queue, the refusal and the confirmation that wakes the write; with the queue not full
    // nothing belongs to it.
    const Case cases[] = {
        {"an earlier write's message after a full queue", true, -1, 3, 2},
        {"its own message after a full queue", true, 0, 3, 2},
        {"an earlier write's message, queue not full", false, -1, 3, 0},
        {"an earlier write's last message, queue not full", false, -1, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SessionRig rig;
        auto channel = AddChannel(rig.S());
        // Makes the write's id 10, so the earlier write has id 9, for which no slot is open.
        rig.S().TransactionCounter().Reset(10);
        cRequestScope write(rig.S(), kChannelAddress);
        const std::uint16_t t = write.TransactionId();
        if (c.queueFull)
            Feed(rig.S(), MakeOutboundDataResp(sFrameHeader{kChannelAddress, kHostAddress, cOutboundData, t, 4},
                                               eMsgDiscardedQueueFull, 3));
        const auto confirmed = static_cast<std::uint16_t>(t + c.confirmedOffset);
        Feed(rig.S(), Indication(kChannelAddress, confirmed, c.minTid, iMsgTxDone));
        EXPECT_EQ(rig.S().Slots().FramesWaiting(), c.framesInWrite);
        // The wake-up uses up the channel's queue-full mark, so a later confirmation is treated
        // normally again.
        EXPECT_FALSE(channel->txQueueFull);
        // Only the first confirmation after the full queue is let through.
        Feed(rig.S(), Indication(kChannelAddress, confirmed, 2, iMsgTxDone));
        EXPECT_EQ(rig.S().Slots().FramesWaiting(), c.framesInWrite);
    }
}

// The earlier write is still open here, so its last confirmation has two receivers: its own slot,
// because it is the last, and the waiting write, because the queue was full.
TEST(SessionSlots, ALastConfirmationAfterAFullQueueReachesBothWritesOnce) {
    SessionRig rig;
    auto channel = AddChannel(rig.S());
    cRequestScope earlier(rig.S(), kChannelAddress);
    cRequestScope waiting(rig.S(), kChannelAddress);
    Feed(rig.S(), MakeOutboundDataResp(
                      sFrameHeader{kChannelAddress, kHostAddress, cOutboundData, waiting.TransactionId(), 4},
                      eMsgDiscardedQueueFull, 3));
    Feed(rig.S(), Indication(kChannelAddress, earlier.TransactionId(), 1, iMsgTxDone));
    std::uint8_t frame[64];
    ASSERT_TRUE(earlier.HasFrames());
    // The return value is the size of the frame in bytes. The frame is then gone from this slot,
    // so the write gets it once only.
    EXPECT_EQ(earlier.TakeFrame(Deadline::AfterMs(0), frame, sizeof frame), 20);
    EXPECT_FALSE(earlier.HasFrames());
    ASSERT_EQ(waiting.TakeFrame(Deadline::AfterMs(0), frame, sizeof frame), 20);  // the queue-full answer
    ASSERT_EQ(waiting.TakeFrame(Deadline::AfterMs(0), frame, sizeof frame), 20);
    // The copy keeps the id of the write it confirms, so the waiting write can tell that it is not
    // about its own message.
    EXPECT_EQ(cFrameView(frame, 20).Header().majTid, earlier.TransactionId());
    EXPECT_FALSE(waiting.HasFrames());
}

// A waiter that resumes may rely on what the channel recorded, so the channel's handler has to run
// before the frame is put into the slot.
TEST(SessionSlots, TheChannelHandlesAnIndicationBeforeItsWaiterSeesIt) {
    SessionRig rig;
    class cWatchingChannel : public cRecordingChannel {
    public:
        explicit cWatchingChannel(cPassThruState* session)
            : cPassThruChannel(RecordingSetup(session)), cRecordingChannel(session) {}
        void OnIndication(const cFrameView& frame) override {
            waitingAtIndication = Session()->Slots().FramesWaiting();
            cRecordingChannel::OnIndication(frame);
        }
        // Starts at a count that cannot occur here, so the expected 0 also proves that the handler
        // ran.
        std::uint32_t waitingAtIndication = 99;
    };
    auto channel = std::make_shared<cWatchingChannel>(&rig.S());
    rig.S().RegisterChannel(kChannelAddress, channel);
    cRequestScope scope(rig.S(), kChannelAddress);
    Feed(rig.S(), Indication(kChannelAddress, scope.TransactionId(), 1, iMsgTxDone));
    EXPECT_EQ(channel->waitingAtIndication, 0u);
    EXPECT_TRUE(scope.HasFrames());
}

// The scope's slot accepts only its own id and address. A request sent with others could get an
// answer that no slot takes and would run into the time-out, so both are checked before sending.
TEST(SessionSlots, ARequestOutsideItsScopeIsRefusedBeforeItIsSent) {
    SessionRig rig;
    cRequestScope scope(rig.S(), kChannelAddress);
    const cWireFrame otherId = MakeRequest(kChannelAddress, static_cast<std::uint16_t>(scope.TransactionId() + 1),
                                           sGetValue{1});
    const cWireFrame otherAddress = MakeRequest(kMainBoardAddress, scope.TransactionId(), sGetValue{1});
    EXPECT_THROW(rig.S().SendAndWait(scope, otherId, L""), vexaError);
    EXPECT_THROW(rig.S().SendAndWait(scope, otherAddress, L""), vexaError);
    EXPECT_EQ(rig.device.RequestCount(), 0u);
}

// ---- Dispatcher ----------------------------------------------------------------

TEST(SessionDispatch, InboundDataGoesToItsChannelOnly) {
    cCapturedLog::Get().Reset();
    SessionRig rig;
    auto channel = AddChannel(rig.S());
    cRequestScope scope(rig.S(), kChannelAddress);
    sRxRecord record;
    const std::uint8_t data[] = {0x00, 0x00, 0x07, 0xE8, 0x02};
    record.data = cByteSpan(data, sizeof data);
    record.timestamp = 77;
    // Carries the id of the open scope on purpose. Received data belongs to the channel even when
    // its id happens to match a waiting request.
    Feed(rig.S(), MakeUnsolicited(kChannelAddress, scope.TransactionId(), 0, record));
    EXPECT_EQ(channel->inbound, 1);
    EXPECT_EQ(channel->Rx().Contained(), 1u);
    EXPECT_FALSE(scope.HasFrames());

    // From an address without a channel: dumped and dropped.
    Feed(rig.S(), MakeUnsolicited(cVexaAddress(0x01, 0x09), 0x12, 0x34, record));
    EXPECT_EQ(channel->inbound, 1);
    EXPECT_FALSE(scope.HasFrames());
    EXPECT_TRUE(cCapturedLog::Get().Has("!! ERROR UNHANDLED FRAME: Unknown source address"));
    EXPECT_TRUE(cCapturedLog::Get().Has("   source:  b=01:board-1 r=$09"));
    EXPECT_TRUE(cCapturedLog::Get().Has("   dest:    b=00:board-PC r=$00"));
    EXPECT_TRUE(cCapturedLog::Get().Has("   command: 9:cInboundData"));
    EXPECT_TRUE(cCapturedLog::Get().Has("   maj_tID: $0012"));
    EXPECT_TRUE(cCapturedLog::Get().Has("   min_tID: $0034"));
}

// Confirmations of all but a write's last message are kept from the waiter, unless the queue was
// full and the writer is waiting for room.
TEST(SessionDispatch, TransmitDoneReachesTheWaiterOnlyForTheLastMessageOrAfterAFullQueue) {
    struct Case {
        std::uint16_t minTid;
        bool queueFull;
        bool kept;
    };
    const Case cases[] = {{3, false, false}, {3, true, true}, {1, false, true}, {1, true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "min_tID " << c.minTid << " full " << c.queueFull);
        SessionRig rig;
        auto channel = AddChannel(rig.S());
        // Sets the mark directly, in place of the queue-full answer that would normally set it.
        channel->txQueueFull = c.queueFull;
        cRequestScope scope(rig.S(), kChannelAddress);
        Feed(rig.S(), Indication(kChannelAddress, scope.TransactionId(), c.minTid, iMsgTxDone));
        EXPECT_EQ(scope.HasFrames(), c.kept);
        // The mark is gone in all four cases, even where the last message would have been kept
        // without it.
        EXPECT_FALSE(channel->txQueueFull);
        // The channel is told of the confirmation whether or not the waiter gets it.
        EXPECT_EQ(channel->Indications(), std::vector<std::uint16_t>{c.minTid});
    }
}

TEST(SessionDispatch, OtherIndicationsReachTheWaiterAndTheChannel) {
    SessionRig rig;
    auto channel = AddChannel(rig.S());
    cRequestScope scope(rig.S(), kChannelAddress);
    // With a min_tID of 2 this is not the last message, and a transmit confirmation would be held
    // back. The rule covers only iMsgTxDone, so other indications reach the waiter.
    Feed(rig.S(), Indication(kChannelAddress, scope.TransactionId(), 2, iMsgDiscardedTimeout));
    EXPECT_EQ(rig.S().Slots().FramesWaiting(), 1u);
    EXPECT_EQ(channel->Indications().size(), 1u);
    // No channel: nothing is kept.
    Feed(rig.S(), Indication(cVexaAddress(0x01, 0x06), scope.TransactionId(), 2, iMsgDiscardedTimeout));
    EXPECT_EQ(rig.S().Slots().FramesWaiting(), 1u);
}

TEST(SessionDispatch, UnknownCommandsAndFragmentsAreDumpedAndDropped) {
    struct Case {
        const char* bytes;
        const char* reason;
    };
    // The bytes start with destination and source, then the command with its low byte first: 09 00
    // is command 9, cInboundData. The three short frames break off at different depths.
    const Case cases[] = {
        {"00 00 01 00 | 02 00 | 05 00 | 00 00 | 00 00 | 00 00 00 00", "Unhandled command"},
        {"00 00 01 00 | 04 80 | 05 00 | 00 00 | 00 00 | 00 00 00 00", "Unhandled command"},
        {"00 00 01", "Frame too short"},
        {"00 00 01 05 | 0a 00 | 05 00 | 00 00 | 00 00 | 06 01", "Indication too short"},
        {"00 00 01 05 | 09 00 | 05 00 | 00 00 | 00 00 | 00 00 00 00", "Receive record too short"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        cCapturedLog::Get().Reset();
        SessionRig rig;
        auto channel = AddChannel(rig.S());
        cRequestScope scope(rig.S(), kChannelAddress);
        std::vector<std::uint8_t> frame = HexBytes(c.bytes);
        // The length goes along with the bytes, and the dispatcher must compare it before reading
        // a field: the third case has only three bytes.
        rig.S().Dispatch(frame.data(), frame.size());
        EXPECT_EQ(rig.S().Slots().FramesWaiting(), 0u);
        EXPECT_TRUE(cCapturedLog::Get().Has(std::string("!! ERROR UNHANDLED FRAME: ") + c.reason));
        EXPECT_EQ(channel->inbound, 0);
        EXPECT_TRUE(channel->Indications().empty());
    }
}

TEST(SessionDispatch, QueueFullAnswerMarksTheChannel) {
    SessionRig rig;
    auto channel = AddChannel(rig.S());
    // Names 0x07 as a second address so that the slot would accept a frame from there. What keeps
    // the later one out is only that no channel is registered at that address.
    cRequestScope scope(rig.S(), kChannelAddress, cVexaAddress(0x01, 0x07));
    sFrameHeader request{kChannelAddress, kHostAddress, cOutboundData, scope.TransactionId(), 4};
    Feed(rig.S(), MakeOutboundDataResp(request, eMsgDiscardedQueueFull, 2));
    EXPECT_TRUE(channel->txQueueFull);
    EXPECT_EQ(rig.S().Slots().FramesWaiting(), 1u);
    // From an address without a channel: not kept.
    request.dest = cVexaAddress(0x01, 0x07);
    Feed(rig.S(), MakeOutboundDataResp(request, eMsgDiscardedQueueFull, 2));
    EXPECT_EQ(rig.S().Slots().FramesWaiting(), 1u);
}

TEST(SessionDispatch, ClearRxEmptiesTheReceiveQueueBeforeTheWaiterResumes) {
    SessionRig rig;
    auto channel = AddChannel(rig.S());
    // Messages that arrive after the request went out and before the
    // device emptied its queue must be gone too.
    rig.device.SetResponder([&](const cWireFrame& request, cScriptedDevice& device) {
        sRxRecord record;
        const std::uint8_t data[] = {1, 2, 3, 4};
        record.data = cByteSpan(data, sizeof data);
        device.Send(MakeUnsolicited(kChannelAddress, 0, 0, record));
        device.Send(MakeUnsolicited(kChannelAddress, 0, 0, record));
        device.Send(MakeResponse(request.Header(), sStatusResp{}));
    });
    cRequestScope scope(rig.S(), kChannelAddress);
    // Must come before the request is sent; the confirmation could otherwise arrive before the
    // slot is marked and would clear nothing.
    scope.ExpectClearRx();
    rig.S().SendAndWait(scope, scope.Frame(sIoctlClearRxQueue{}), L"Waiting for clear RX response");
    EXPECT_EQ(channel->clears, 1);
    // SendAndWait has just returned, so the clearing was done before the waiter resumed and not
    // some time later.
    EXPECT_EQ(channel->Rx().Contained(), 0u);
}

TEST(SessionDispatch, FailedClearRxLeavesNoMarkForALaterResponse) {
    SessionRig rig;
    auto channel = AddChannel(rig.S());
    PASSTHRU_MSG msg{};
    msg.DataSize = 4;
    // Makes the next scope's id 0x33, which the hand-made answers below use.
    rig.S().TransactionCounter().Reset(0x33);
    {
        // The inner block ends this scope, and its slot and mark with it, before the id is used
        // again.
        cRequestScope scope(rig.S(), kChannelAddress);
        scope.ExpectClearRx();
        // Refused: pushed for the waiter, the queue is not cleared.
        Feed(rig.S(), MakeResponse(sFrameHeader{kChannelAddress, kHostAddress, cIoctl, 0x33, 0},
                                   sStatusResp{eFailed, std::nullopt}));
        EXPECT_EQ(channel->clears, 0);
        EXPECT_EQ(rig.S().Slots().FramesWaiting(), 1u);
    }
    // maj_tID 0x33 again, 255 requests later: nothing may clear the queue.
    channel->Rx().PushMsg(msg);
    rig.S().TransactionCounter().Reset(0x33);
    // The same id as before, but this scope expects no clearing. A mark kept per id instead of per
    // slot would empty the queue now.
    cRequestScope scope(rig.S(), kChannelAddress);
    ASSERT_EQ(scope.TransactionId(), 0x33);
    Feed(rig.S(), MakeResponse(sFrameHeader{kChannelAddress, kHostAddress, cIoctl, 0x33, 0}, sStatusResp{}));
    EXPECT_EQ(channel->clears, 0);
    // The message pushed before the second answer must still be there.
    EXPECT_EQ(channel->Rx().Contained(), 1u);
}

TEST(SessionDispatch, GivingUpOnAClearRxDropsItsMark) {
    SessionRig rig;
    auto channel = AddChannel(rig.S());
    rig.S().TransactionCounter().Reset(0x44);
    {
        // The requester gives up before any answer came.
        cRequestScope scope(rig.S(), kChannelAddress);
        // No answer comes at all, so here it is only the end of the scope that can remove the
        // mark.
        scope.ExpectClearRx();
    }
    PASSTHRU_MSG msg{};
    channel->Rx().PushMsg(msg);
    rig.S().TransactionCounter().Reset(0x44);
    cRequestScope scope(rig.S(), kChannelAddress);
    ASSERT_EQ(scope.TransactionId(), 0x44);
    Feed(rig.S(), MakeResponse(sFrameHeader{kChannelAddress, kHostAddress, cIoctl, 0x44, 0}, sStatusResp{}));
    EXPECT_EQ(channel->clears, 0);
    // The answer succeeded and bears the reused id, yet the queue keeps its message.
    EXPECT_EQ(channel->Rx().Contained(), 1u);
}

// The slot is told beforehand what a successful answer would confirm. The dispatcher then passes
// that, with the handle from the device, to the channel before it wakes the waiter; a refusal must
// leave the channel without an entry.
TEST(SessionDispatch, ConfirmedPeriodicAndRepeatEntriesReachTheirChannelFirst) {
    struct Case {
        const char* name;
        bool repeat;
        std::uint32_t retval;
        bool handled;
    };
    const Case cases[] = {{"periodic", false, eSuccess, true},
                          {"repeat", true, eSuccess, true},
                          {"refused periodic", false, eExceededLimit, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SessionRig rig;
        auto channel = AddChannel(rig.S());
        rig.device.SetResponder([&](const cWireFrame& request, cScriptedDevice& device) {
            if (c.retval == eSuccess)
                device.Send(MakeResponse(request.Header(), sTableAddEntryResp{eSuccess, 0x4455}));
            else
                device.Send(MakeResponse(request.Header(), sStatusResp{c.retval, std::nullopt}));
        });
        // The data size of 6 and the interval of 250 below are markers: the recording channel
        // keeps them, so the test sees that the stored message or setup came back.
        PASSTHRU_MSG msg{};
        msg.DataSize = 6;
        sRepeatMessageSetup setup;
        setup.interval = 250;
        sTableAddPeriodic add;
        add.interval = 100;
        cRequestScope scope(rig.S(), kChannelAddress);
        if (c.repeat)
            scope.ExpectRepeatAdded(setup, 17);
        else
            scope.ExpectPeriodicAdded(msg, 16);
        try {
            // The same frame is sent in all cases. What the channel is told depends on the
            // expectation set on the scope, not on the contents of the request.
            rig.S().SendAndWait(scope, scope.Frame(add), L"Waiting for Start Periodic response");
        } catch (const vexaErrorBase&) {
        }
        if (!c.handled) {
            EXPECT_TRUE(channel->periodicAdded.empty());
            EXPECT_TRUE(channel->repeatAdded.empty());
        } else if (c.repeat) {
            ASSERT_EQ(channel->repeatAdded.size(), 1u);
            EXPECT_EQ(channel->repeatAdded[0].first, 250u);
            EXPECT_EQ(channel->repeatAdded[0].handle, 0x4455u);
            EXPECT_EQ(channel->repeatAdded[0].id, 17u);
        } else {
            ASSERT_EQ(channel->periodicAdded.size(), 1u);
            EXPECT_EQ(channel->periodicAdded[0].first, 6u);
            EXPECT_EQ(channel->periodicAdded[0].handle, 0x4455u);
            EXPECT_EQ(channel->periodicAdded[0].id, 16u);
            // The channel knew the entry before the waiter saw the response.
            EXPECT_FALSE(channel->sawResponseWaiting);
        }
    }
}

TEST(SessionDispatch, AnEntryConfirmationFromAnotherSourceIsNotTheEntrys) {
    SessionRig rig;
    auto channel = AddChannel(rig.S());
    // A second channel whose address the scope does not name. Its frame bears the right id, so
    // only the source check can turn it away.
    auto other = AddChannel(rig.S(), cVexaAddress(0x01, 0x06));
    PASSTHRU_MSG msg{};
    cRequestScope scope(rig.S(), kChannelAddress);
    const std::uint16_t t = scope.TransactionId();
    scope.ExpectPeriodicAdded(msg, 16);
    Feed(rig.S(), MakeResponse(sFrameHeader{cVexaAddress(0x01, 0x06), kHostAddress, cTableAddEntry, t, 0},
                               sTableAddEntryResp{eSuccess, 9}));
    EXPECT_TRUE(other->periodicAdded.empty());
    EXPECT_TRUE(channel->periodicAdded.empty());
    // The wrong frame must also leave the expectation in place, or the right one below would have
    // nothing to settle.
    EXPECT_FALSE(scope.HasFrames());
    // The right one still settles it.
    Feed(rig.S(), MakeResponse(sFrameHeader{kChannelAddress, kHostAddress, cTableAddEntry, t, 0},
                               sTableAddEntryResp{eSuccess, 9}));
    // The entry was recorded once, by the channel whose address the scope was opened for.
    EXPECT_EQ(channel->periodicAdded.size(), 1u);
}

// ---- Indications nobody waits for ---------------------------------------------

TEST(SessionFlood, PeriodicConfirmationsCannotCrowdOutResponses) {
    SessionRig rig({}, true, Device({{0x2F, 5}}));
    auto channel = AddChannel(rig.S());
    // Far more than the response FIFO could hold (512 KiB of 36-byte records).
    std::vector<std::uint8_t> burst;
    for (int i = 0; i < 1000; ++i) {
        // Wrapped as it travels on the byte stream, since SendBytes below bypasses the framing
        // that Send does for a single frame.
        Bytes packet = SlpPacket(MakeIndicationWithWord(kChannelAddress, 0, 0, iMsgTxDonePeriodic, 1000, 3));
        burst.insert(burst.end(), packet.begin(), packet.end());
    }
    // One round is 1000 records, about 36,000 bytes; 40 rounds make 1,440,000, well over the
    // 524,288 bytes of the FIFO.
    for (std::size_t round = 1; round <= 40; ++round) {
        rig.device.SendBytes(burst);
        // Let the reader take the whole burst while no request is open.
        kxtest::Eventually([&] { return channel->Indications().size() >= 1000 * round; });
        // The count must be exact, so a confirmation lost on the way fails here even though the
        // result of the wait above is not used.
        ASSERT_EQ(channel->Indications().size(), 1000 * round);
        EXPECT_EQ(rig.S().Slots().FramesWaiting(), 0u);
        EXPECT_EQ(rig.S().GetDeviceValue(kMainBoardAddress, 0x2F), 5u) << round;
    }
    EXPECT_EQ(rig.S().Slots().Dropped(), 0u);
    // The 40 rounds of 1000 confirmations and nothing else: the answers to the requests were all
    // claimed.
    EXPECT_EQ(rig.S().UnclaimedFrames(), 40000u);
}

// In the test above the flood ends before a request starts; here it arrives while a slot is open.
// The answer is behind 2000 confirmations on the same stream, so the reader must get through them
// within the response wait.
TEST(SessionFlood, ConfirmationsDuringARequestAreDrainedByItsWait) {
    SessionRig rig({}, true, Device({{0x2F, 9}}));
    auto channel = AddChannel(rig.S());
    // The device answers only after a burst of periodic confirmations.
    rig.device.SetResponder([&](const cWireFrame& request, cScriptedDevice& device) {
        std::vector<std::uint8_t> burst;
        for (int i = 0; i < 2000; ++i) {
            Bytes packet = SlpPacket(MakeIndicationWithWord(kChannelAddress, 0, 0, iMsgTxDonePeriodic, 1000, 3));
            burst.insert(burst.end(), packet.begin(), packet.end());
        }
        device.SendBytes(burst);
        device.Send(*rig.model.Answer(request));
    });
    for (int round = 0; round < 10; ++round) EXPECT_EQ(rig.S().GetDeviceValue(kMainBoardAddress, 0x2F), 9u);
    // Nothing had to be thrown away for want of room, over ten rounds and 20,000 confirmations.
    EXPECT_EQ(rig.S().Slots().Dropped(), 0u);
}

// ---- Dump -----------------------------------------------------------------------

TEST(SessionDump, DisconnectOfALiveSessionDumpsItOnce) {
    cCapturedLog::Get().Reset();
    SessionRig rig;
    auto channel = AddChannel(rig.S());
    // The error is only constructed, not thrown. Its constructor writes the dump when it is given
    // a session that is not broken yet.
    vexaErrorDisconnect first(&rig.S());
    const std::string text = cCapturedLog::Get().Text();
    EXPECT_TRUE(cCapturedLog::Get().Has("----"));
    EXPECT_TRUE(cCapturedLog::Get().Has("Device: USB\\VID_3A7C&PID_0432\\TEST0001"));
    EXPECT_TRUE(cCapturedLog::Get().Has("  DeviceState 0:DEVICE_NOT_CONNECTED"));
    EXPECT_TRUE(cCapturedLog::Get().Has("  Response FIFO has:"));
    EXPECT_TRUE(cCapturedLog::Get().Has("  cFIFO is running"));
    EXPECT_TRUE(cCapturedLog::Get().Has("  chan[7]: Protocol=5:CAN"));
    // The positions in the log fix the order: the response FIFO, its state, and then the channels.
    EXPECT_LT(text.find("  Response FIFO has:"), text.find("  cFIFO is running"));
    EXPECT_LT(text.find("  cFIFO is running"), text.find("  chan[7]"));

    rig.S().MarkConnectionBroken();
    // Empties the log after the break, so the check below sees only what the second error writes.
    cCapturedLog::Get().Reset();
    // The session is broken by now, so this error adds no second dump; a loss noticed by several
    // threads would otherwise fill the log.
    vexaErrorDisconnect second(&rig.S());
    EXPECT_FALSE(cCapturedLog::Get().Contains("Device: "));
}

TEST(SessionDump, StatusNames) {
    EXPECT_EQ(PrintConnectionStatus(0), L"0:DEVICE_NOT_CONNECTED");
    EXPECT_EQ(PrintConnectionStatus(1), L"1:DEVICE_CONNECTED");
    EXPECT_EQ(PrintConnectionStatus(2), L"2:DEVICE_CONNECTION_BROKEN");
    // A number outside the enumeration still gives a printable text, so a dump does not fail on
    // it.
    EXPECT_EQ(PrintConnectionStatus(3), L"3:?status?");
}
