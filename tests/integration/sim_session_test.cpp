// The device session and its commands against the simulated Kestrix, on
// every rig: a scripted stream in the test's process, the simulator's
// in-process pair, and the system's real endpoint (a pty on Linux, a named
// pipe under wine) opened by the library's own device port.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

#include "captured_log.h"
#include "eventually.h"
#include "errors.h"
#include "firmware/carried_images.h"
#include "host/simulator.h"
#include "scratch_folder.h"
#include "session_rig.h"
#include "sim_rig.h"

using namespace kx;
using namespace kx::vexa;
using namespace kxtest;

namespace {

using Clock = std::chrono::steady_clock;

// Holds no state of its own: each test builds its SimRig from GetParam(), so the device, the
// session and the transaction ids start afresh. The captured log is shared through
// cCapturedLog::Get() instead, so a test that reads it calls Reset() before building its rig, or
// lines from an earlier test could satisfy or spoil its checks.
class SimSession : public testing::TestWithParam<eRig> {};

}  // namespace

// Calls the commands one after another on one thread, then compares the frames the device received
// with a table in the same order. A call added, removed or moved here needs the same change in
// that table, because the transaction ids are checked by position too.
TEST_P(SimSession, DeviceCommandsRoundTrip) {
    SimRig rig(GetParam());
    cPassThruState& s = rig.S();
    s.Echo();
    s.StartFirmware();  // the board runs its firmware already: eFailed is success here
    tBoardRecords records{};
    s.ReadBoardRecords(records);
    EXPECT_EQ(records[0].addressBit, 0x01);
    EXPECT_EQ(records[0].type, BOARDTYPE_RAXO);
    EXPECT_EQ(records[0].status, BOARDSTATUS_FIRMWARE);
    EXPECT_EQ(records[0].firmwareVersion, kx::firmware::kCarriedFirmwareVersion);
    EXPECT_EQ(records[0].firmwareCrc, kx::firmware::kCarriedFirmwareCrc);
    EXPECT_TRUE(records[0].firmwareValid);
    EXPECT_EQ(records[0].bootloaderVersion, kx::firmware::kCarriedBootloaderVersion);
    EXPECT_EQ(records[0].bootloaderCrc, kx::firmware::kCarriedBootloaderCrc);
    EXPECT_TRUE(records[0].bootloaderValid);
    // Slots without a board still carry their own address bit: slot 1 has 0x02 and slot 7 has
    // 0x80.
    for (std::size_t i = 1; i < 8; ++i) {
        EXPECT_EQ(records[i].type, BOARDTYPE_NONE);
        EXPECT_EQ(records[i].addressBit, 1u << i);
    }
    s.GetBoardInfo();
    EXPECT_EQ(s.Resources().size(), 16u);
    s.OpenDevice();
    // Changes the session's status without sending anything, which is why the table below has no
    // row between cOpenDevice and the first cGetValue.
    EXPECT_TRUE(s.SetConnected());
    // Non-zero because the healthy device has vehicle power; NoVehiclePowerRefusesTheOpen reads 0
    // from the same parameter.
    EXPECT_NE(s.GetDeviceValue(kMainBoardAddress, 0x2F), 0u);
    EXPECT_EQ(s.GetDeviceValue(kMainBoardAddress, 0x2A), kx::firmware::kCarriedBootloaderVersion);
    EXPECT_EQ(s.GetDeviceValue(kMainBoardAddress, 0x2B), kx::firmware::kCarriedFirmwareVersion);
    EXPECT_EQ(s.GetString(kMainBoardAddress, 0), L"SIMRAXO010001230");
    s.SetNonVolatileValue(0xC001, 0x01020304);
    s.SetNonVolatileValue(0xC00A, 0xA5A5F00D);
    EXPECT_EQ(s.GetNonVolatileValue(0xC001), 0x01020304u);
    EXPECT_EQ(s.GetNonVolatileValue(0xC00A), 0xA5A5F00Du);
    // Looks at the device's own memory, so that a write and a read sharing the same mistake cannot
    // pass. Parameter 0xC001 starts at byte 4 and 0xC00A at byte 40, four bytes for each step
    // above 0xC000, with the low byte first: 0x01020304 puts 0x04 at byte 4.
    rig.Device([](kxsim::cSimDevice& d) {
        EXPECT_EQ(d.NonVolatile()[4], 0x04);
        EXPECT_EQ(d.NonVolatile()[40], 0x0D);
    });
    s.SetProgrammingValue(kMainBoardAddress, 12000);
    rig.Device([](kxsim::cSimDevice& d) { EXPECT_EQ(d.ProgrammingVoltage(), 12000u); });
    s.PinControl(kMainBoardAddress, true, 15, 0);
    s.PinControl(kMainBoardAddress, false, 15, 0);
    s.CloseDevice();
    // Closing the device leaves the session's status as SetConnected() left it.
    EXPECT_EQ(s.ConnectionStatus(), eConnectionStatus::DEVICE_CONNECTED);

    // What went over the wire, request by request.
    const auto frames = rig.FromHost();
    // Command and whole frame size of each request. A request without arguments takes 12 bytes,
    // and every further 32-bit argument adds 4, so cGetValue with one takes 16 and cSetPin with
    // three takes 24.
    const std::vector<std::pair<std::uint16_t, std::size_t>> expected = {
        {cEchoPacket, 12}, {cJumpToFirmware, 12}, {cGetBoardInfo, 12}, {cGetBoardInfo, 12}, {cOpenDevice, 12},
        {cGetValue, 16},   {cGetValue, 16},       {cGetValue, 16},     {cGetString, 16},    {cSetData, 32},
        {cSetData, 32},    {cGetData, 24},        {cGetData, 24},      {cSetValue, 20},     {cSetPin, 24},
        {cSetPin, 24},     {cCloseDevice, 12}};
    // Must stop the test on a mismatch, since the loop indexes both lists by the same counter.
    ASSERT_EQ(frames.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        sFrameHeader h = *sFrameHeader::Decode(frames[i].data(), frames[i].size());
        EXPECT_EQ(h.command, expected[i].first) << i;
        EXPECT_EQ(frames[i].size(), expected[i].second) << i;
        // Ids start at 1 and rise by one for each request, so this also shows that starting the
        // link sent no request of its own before the echo.
        EXPECT_EQ(h.majTid, i + 1) << i;
        EXPECT_EQ(h.src, kHostAddress) << i;
        EXPECT_EQ(h.dest, kMainBoardAddress) << i;
    }
}

TEST_P(SimSession, RefusalsQuoteTheDeviceOrTheWaitText) {
    SimRig rig(GetParam());
    struct Case {
        const char* name;
        std::function<void(cPassThruState&)> call;
        std::int32_t status;
        const char* text;
    };
    // All cases run on one rig in turn, so each one also shows that the refusal before it left the
    // session usable. Where a case expects a "Waiting for" text, the error quotes what the session
    // was waiting for in place of a text from the device.
    const Case cases[] = {
        {"value that cannot be set", [](cPassThruState& s) { s.SetDeviceValue(kMainBoardAddress, 4, 1); },
         ERR_NOT_SUPPORTED, "Firmware error 1:eNotSupported 'value cannot be set'"},
        {"programming voltage out of range", [](cPassThruState& s) { s.SetProgrammingValue(kMainBoardAddress, 30000); },
         ERR_INVALID_IOCTL_VALUE, "For Parameter 1, Value 30000 out of range"},
        {"pins without a source", [](cPassThruState& s) { s.PinControl(kMainBoardAddress, true, 12, 0); },
         ERR_PIN_INVALID, "Pin 12, 0 not supported by this device"},
        {"unknown string", [](cPassThruState& s) { s.GetString(kMainBoardAddress, 99); }, ERR_NOT_SUPPORTED,
         "Firmware error 1:eNotSupported 'Waiting for get string response'"},
        {"unknown value", [](cPassThruState& s) { s.GetDeviceValue(kMainBoardAddress, 0x7777); }, ERR_NOT_SUPPORTED,
         "Parameter 0x7777 not supported by this device"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Outcome out = Attempt([&] { c.call(rig.S()); });
        EXPECT_TRUE(out.failed);
        EXPECT_EQ(out.status, c.status);
        EXPECT_EQ(out.text, c.text);
    }

    // A refusal the test orders: with the device's text, then without any.
    kxsim::sFaultRule withText = Rule(cOpenDevice, kxsim::eFaultAction::Answer);
    withText.retval = eFailed;
    withText.text = "Board 2 does not answer";
    kxsim::sFaultRule bare = Rule(cOpenDevice, kxsim::eFaultAction::Answer);
    bare.retval = eFailed;
    // Each rule serves one request and they are used in the order added: the first open gets the
    // refusal with text, the second the bare one, and the third finds no rule left and succeeds.
    rig.Device([&](kxsim::cSimDevice& d) {
        d.AddFault(withText);
        d.AddFault(bare);
    });
    Outcome first = Attempt([&] { rig.S().OpenDevice(); });
    EXPECT_EQ(first.status, ERR_FAILED);
    EXPECT_EQ(first.text, "Firmware error 7:eFailed 'Board 2 does not answer'");
    Outcome second = Attempt([&] { rig.S().OpenDevice(); });
    EXPECT_EQ(second.status, ERR_FAILED);
    // With no text in the answer, the quotes hold the session's own wait text, while the number
    // and name of the return code stay the same.
    EXPECT_EQ(second.text, "Firmware error 7:eFailed 'Waiting for Open response'");
    EXPECT_NO_THROW(rig.S().OpenDevice());
    EXPECT_NE(rig.S().ConnectionStatus(), eConnectionStatus::DEVICE_CONNECTION_BROKEN);
}

TEST_P(SimSession, NoVehiclePowerRefusesTheOpen) {
    kxsim::sDeviceConfig config = SimRig::Healthy();
    config.vehiclePower = false;
    SimRig rig(GetParam(), sSessionTimings{}, config);
    Outcome out = Attempt([&] { rig.S().OpenDevice(); });
    EXPECT_EQ(out.status, ERR_FAILED);
    EXPECT_EQ(out.text, "No voltage on vehicle connector, connect cable or check circuit");
    // The refused open leaves the link working: this request is still answered, and its 0 is the
    // reading without vehicle power.
    EXPECT_EQ(rig.S().GetDeviceValue(kMainBoardAddress, 0x2F), 0u);
}

// One request that never gets its answer must break the whole session, including a thread that
// waits on a channel and sent nothing itself.
TEST_P(SimSession, WithheldResponseDisconnectsAndWakesEveryWaiter) {
    cCapturedLog::Get().Reset();
    SimRig rig(GetParam(), ShortTimings());
    auto channel = std::make_shared<cRecordingChannel>(&rig.S());
    rig.S().RegisterChannel(cVexaAddress(0x01, 0x05), channel);
    rig.Device([](kxsim::cSimDevice& d) { d.AddFault(Rule(cGetValue, kxsim::eFaultAction::Withhold)); });

    std::atomic<bool> readerDone{false};
    std::atomic<bool> readerDisconnected{false};
    // Waits for a message that never comes, with a timeout far longer than the request's. It can
    // end as a disconnect only because the failed request below breaks the session.
    std::thread reader([&] {
        Outcome out = Attempt([&] {
            PASSTHRU_MSG msgs[1];
            channel->Rx().data_obtain(msgs, 1, 60000);
        });
        readerDisconnected = out.disconnect;
        readerDone = true;
    });
    const auto start = Clock::now();
    Outcome out = Attempt([&] { rig.S().GetDeviceValue(kMainBoardAddress, 0x2F); });
    // The lower bound shows that the requester really waited out its response time and did not
    // fail at once.
    EXPECT_GE(std::chrono::duration<double>(Clock::now() - start).count(), 0.29);
    EXPECT_TRUE(out.disconnect);
    EXPECT_EQ(out.status, ERR_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(out.text, "Device not connected or connection broken");
    EXPECT_EQ(rig.S().ConnectionStatus(), eConnectionStatus::DEVICE_CONNECTION_BROKEN);
    // Joined before the check, because the thread stores readerDisconnected only after its wait
    // has ended.
    reader.join();
    EXPECT_TRUE(readerDisconnected);
    EXPECT_TRUE(cCapturedLog::Get().Has("   data_block_for_response disconnect timed out"));
}

TEST_P(SimSession, TooSmallAndWrongSourceResponsesAreDropped) {
    struct Case {
        const char* name;
        kxsim::sFaultRule rule;
        const char* line;
    };
    kxsim::sFaultRule tiny = Rule(cGetValue, kxsim::eFaultAction::Short);
    // Cuts the answer to 16 bytes, the size that the expected log line names.
    tiny.length = 16;
    kxsim::sFaultRule foreign = Rule(cGetValue, kxsim::eFaultAction::WrongSource);
    // Gives the answer a source other than the board the request was addressed to.
    foreign.source = cVexaAddress(0x02, 0x00);
    const Case cases[] = {{"16 bytes", tiny, "Buffer is hosed. nBytesResp=16 is too small for wire protocol"},
                          {"wrong source", foreign, nullptr}};
    // A dropped answer ends in a broken session, so each case needs a new rig. A null `line` means
    // that no log line is checked for that case.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cCapturedLog::Get().Reset();
        SimRig rig(GetParam(), ShortTimings());
        rig.Device([&](kxsim::cSimDevice& d) { d.AddFault(c.rule); });
        Outcome out = Attempt([&] { rig.S().GetDeviceValue(kMainBoardAddress, 0x2F); });
        // Dropped: the requester waited for the right answer until its time ran out.
        EXPECT_TRUE(out.disconnect);
        if (c.line) {
            EXPECT_TRUE(cCapturedLog::Get().Has(c.line));
        }
    }
}

TEST_P(SimSession, LateResponseIsNotTakenForALaterOne) {
    // The second timing is the echo's wait, kept short so that the unanswered echo ends soon. The
    // first stays long, so that the later request has ample time for its own answer.
    SimRig rig(GetParam(), sSessionTimings{10000, 50});
    rig.Device([](kxsim::cSimDevice& d) { d.AddFault(Rule(cEchoPacket, kxsim::eFaultAction::Withhold)); });
    // An echo that runs out of time returns without an error and leaves the session usable, unlike
    // a get-value request, whose timeout breaks it.
    rig.S().Echo();  // no answer within the echo's wait
    // Released before the next request goes out, so the stale answer, carrying the echo's
    // transaction id, can arrive while the get-value request is waiting under the following id.
    rig.Device([](kxsim::cSimDevice& d) { d.ReleaseWithheld(); });
    EXPECT_EQ(rig.S().GetDeviceValue(kMainBoardAddress, 0x2B), kx::firmware::kCarriedFirmwareVersion);
}

TEST_P(SimSession, TransactionIdsRunFromOneTo255AndWrapToOne) {
    SimRig rig(GetParam());
    // One more echo than there are ids: request 0 carries 1, request 254 carries 255, and request
    // 255 carries 1 again. Id 0 is skipped.
    for (int i = 0; i < 256; ++i) rig.S().Echo();
    const auto frames = rig.FromHost();
    ASSERT_EQ(frames.size(), 256u);
    for (int i = 0; i < 256; ++i)
        EXPECT_EQ(sFrameHeader::Decode(frames[i].data(), frames[i].size())->majTid, i < 255 ? i + 1 : 1) << i;
}

TEST_P(SimSession, UnplugBreaksTheSessionAndNothingHangs) {
    cCapturedLog::Get().Reset();
    SimRig rig(GetParam());
    rig.Device([](kxsim::cSimDevice& d) { d.AddFault(Rule(cGetValue, kxsim::eFaultAction::Withhold)); });
    std::atomic<bool> done{false};
    Outcome out;
    std::thread requester([&] {
        // `out` is a plain object written by this thread, so the test reads it only after the
        // join.
        out = Attempt([&] { rig.S().GetDeviceValue(kMainBoardAddress, 0x2F); });
        done = true;
    });
    // Unplugged while the request waits for its answer.
    ASSERT_TRUE(rig.WaitFor([](const kxsim::cSimDevice& d) { return d.WithheldCount() == 1; }));
    const auto start = Clock::now();
    rig.Device([](kxsim::cSimDevice& d) { d.Unplug(); });
    requester.join();
    EXPECT_LT(std::chrono::duration<double>(Clock::now() - start).count(), 3.0);
    EXPECT_TRUE(out.disconnect);
    EXPECT_EQ(rig.S().ConnectionStatus(), eConnectionStatus::DEVICE_CONNECTION_BROKEN);
    // Waited for rather than checked once, because the line may be logged after the requester has
    // already been released.
    EXPECT_TRUE(cCapturedLog::Get().AwaitLine("   upstream_main disconnect"));
    // Once the session is broken even an echo reports the disconnect, although it ignores a mere
    // timeout.
    Outcome after = Attempt([&] { rig.S().Echo(); });
    EXPECT_TRUE(after.disconnect);
}

TEST_P(SimSession, StopWhileTheReaderWaitsKeepsTheSession) {
    cCapturedLog::Get().Reset();
    SimRig rig(GetParam());
    // An answered echo proves that the reader is running on the rigs where AwaitReader() returns
    // true at once.
    rig.S().Echo();
    ASSERT_TRUE(rig.AwaitReader());
    rig.S().Link().Stop();
    // Waits for the reader to finish, so that the status and log checks below see everything it
    // did.
    rig.S().Link().Join();
    // An ordered stop is not a lost device: the status stays at its value from before
    // SetConnected(), and the reader logs no disconnect as it does after an unplug.
    EXPECT_EQ(rig.S().ConnectionStatus(), eConnectionStatus::DEVICE_NOT_CONNECTED);
    EXPECT_FALSE(cCapturedLog::Get().Contains("upstream_main"));
}

// Mixes requests with different answers on one session, so that an answer handed to the wrong
// thread shows as a wrong value. The threads send 600 requests in all, enough for the transaction
// ids to wrap twice while others are in flight.
TEST_P(SimSession, EightThreadsGetTheirOwnAnswers) {
    SimRig rig(GetParam());
    std::atomic<int> wrong{0};
    std::atomic<int> failed{0};
    std::vector<std::thread> threads;
    for (std::uint32_t t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 60; ++i) {
                try {
                    switch (t % 4) {
                        case 0:
                            if (rig.S().GetDeviceValue(kMainBoardAddress, 0x2A) != kx::firmware::kCarriedBootloaderVersion)
                                ++wrong;
                            break;
                        case 1:
                            if (rig.S().GetDeviceValue(kMainBoardAddress, 0x2B) != kx::firmware::kCarriedFirmwareVersion)
                                ++wrong;
                            break;
                        case 2:
                            if (rig.S().GetString(kMainBoardAddress, 0) != L"SIMRAXO010001230") ++wrong;
                            break;
                        default: {
                            // Only threads 3 and 7 come here, and they use separate slots, 0xC004
                            // and 0xC008. No other thread can overwrite the value between the
                            // write and the read, so a mismatch means a mixed-up answer. The
                            // values differ as well: 3000 to 3059 and 7000 to 7059.
                            const std::uint32_t slot = 0xC001 + t;
                            rig.S().SetNonVolatileValue(slot, t * 1000 + i);
                            if (rig.S().GetNonVolatileValue(slot) != t * 1000 + i) ++wrong;
                        }
                    }
                } catch (const vexaErrorBase&) {
                    // Counted here because an exception that leaves a thread's function ends the
                    // whole test program.
                    ++failed;
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(rig.S().ConnectionStatus(), eConnectionStatus::DEVICE_NOT_CONNECTED);
}

TEST_P(SimSession, PeriodicConfirmationsOfALongRunDoNotBreakTheSession) {
    SimRig rig(GetParam());
    auto channel = std::make_shared<cRecordingChannel>(&rig.S());
    const cVexaAddress address(0x01, 0x05);
    // Registered under the address the indications will carry, before any of them is injected.
    rig.S().RegisterChannel(address, channel);
    for (int round = 0; round < 20; ++round) {
        // Injects 1000 confirmations in one go, 20000 over the whole run. The request after each
        // batch must still get its own answer, which shows round by round that the session keeps
        // up.
        rig.Device([&](kxsim::cSimDevice& d) {
            for (int i = 0; i < 1000; ++i) d.InjectIndication(address, iMsgTxDonePeriodic, 3);
        });
        EXPECT_EQ(rig.S().GetDeviceValue(kMainBoardAddress, 0x2B), kx::firmware::kCarriedFirmwareVersion) << round;
    }
    EXPECT_EQ(rig.S().Slots().Dropped(), 0u);
    EXPECT_NE(rig.S().ConnectionStatus(), eConnectionStatus::DEVICE_CONNECTION_BROKEN);
}

// Median round trip of `rounds` get-value requests, in microseconds.
double MedianRoundTripMicros(cPassThruState& session, int rounds) {
    std::vector<double> micros;
    for (int i = 0; i < rounds; ++i) {
        const auto start = Clock::now();
        session.GetDeviceValue(kMainBoardAddress, 0x2B);
        micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    std::sort(micros.begin(), micros.end());
    // For an even count this is the upper of the two middle values: with 200 rounds, index 100 of
    // the sorted list. A few slow rounds hardly move it. `rounds` must be at least 1, as an empty
    // list has no element to return.
    return micros[micros.size() / 2];
}

TEST_P(SimSession, ARequestBesideOneWaitingForALateAnswerIsOneRoundTrip) {
    SimRig rig(GetParam());
    kxsim::sFaultRule rule;
    rule.command = cGetValue;
    // Limits the fault to parameter 0x2A. The timed requests ask for 0x2B, so they neither trigger
    // it nor use it up before the waiter's request arrives.
    rule.argument = 0x2A;
    rule.action = kxsim::eFaultAction::Withhold;
    rig.Device([&](kxsim::cSimDevice& d) { d.AddFault(rule); });
    const double alone = MedianRoundTripMicros(rig.S(), 200);

    std::atomic<std::uint32_t> late{0};
    std::thread waiter([&] { late = rig.S().GetDeviceValue(kMainBoardAddress, 0x2A); });
    // The second measurement may start only when the waiter's request has reached the device and
    // is being held there.
    ASSERT_TRUE(rig.WaitFor([](const kxsim::cSimDevice& d) { return d.WithheldCount() == 1; }));
    const double beside = MedianRoundTripMicros(rig.S(), 200);
    // Still the initial 0, so the waiter was waiting during the whole second measurement.
    EXPECT_EQ(late, 0u);
    // Must come before the join, since the waiter ends normally only once its answer is let go.
    rig.Device([](kxsim::cSimDevice& d) { d.ReleaseWithheld(); });
    waiter.join();
    EXPECT_EQ(late, kx::firmware::kCarriedBootloaderVersion);
    EXPECT_NE(rig.S().ConnectionStatus(), eConnectionStatus::DEVICE_CONNECTION_BROKEN);

    // The figure, not a limit: a waiting request costs the others nothing.
    std::printf("[ figure   ] get-value round trip alone %.1f us, beside a waiting request %.1f us (median of 200)\n",
                alone, beside);
    // The cast drops the fraction, so 85.7 is recorded as 85.
    RecordProperty("round_trip_alone_us", static_cast<int>(alone));
    RecordProperty("round_trip_beside_waiter_us", static_cast<int>(beside));
}

// Runs every TEST_P above once per rig and uses RigName for the last part of the test's name. A
// new rig needs its own case there, because the "?" fallback is not a name GoogleTest accepts.
INSTANTIATE_TEST_SUITE_P(Rigs, SimSession,
                         testing::Values(eRig::ScriptedStream, eRig::InProcess, eRig::SystemEndpoint), RigName);

// Runs on the system endpoint alone, where the device name is the endpoint's path. The second
// session is given no stream, so it opens that path through the library's own device port and
// meets the first session's exclusive hold.
TEST(SimSessionSystem, SecondOpenOfTheSameDeviceFails) {
    SimRig rig(eRig::SystemEndpoint);
    cPassThruState second(rig.S().DeviceName(), 2);
    Outcome out = Attempt([&] { second.StartLink(); });
    EXPECT_TRUE(out.failed);
    EXPECT_EQ(out.status, ERR_FAILED);
    // Compares only the start of the text, because the path after it depends on the endpoint of
    // this run.
    EXPECT_EQ(out.text.rfind("   !!Failed to open device at path '", 0), 0u) << out.text;
    // The failed second open must not disturb the session that holds the device.
    EXPECT_NO_THROW(rig.S().Echo());
}
