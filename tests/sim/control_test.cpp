// kxsim's control language, as a harness drives a running simulator.
#include <gtest/gtest.h>

#include "client/slp_client.h"
#include "host/control.h"
#include "host/simulator.h"
#include "session/vexa_payloads.h"

namespace {

using namespace kx::vexa;
using namespace kxsim;

// Drives a simulated device in two ways at once: text commands go through ExecuteControl, and a
// client on the opened stream sees what they do to the device. The first two tests pair each side
// with the other, so a command counts as working when the host can observe its effect, or when it
// reports what the host did. The last test needs no client and reads only the answers. Each test
// builds its own simulator from this one-device scenario, so commands can name the device as 0 or
// by its serial number.
sScenario OneDevice() {
    sScenario s;
    s.devices.push_back(
        HealthyDevice("SIMRAXO010002220", kx::firmware::kCarriedBootloaderCrc, kx::firmware::kCarriedFirmwareCrc));
    return s;
}

// Searching backwards from position 0 can match only at the very start, so this is a prefix test.
// Whatever follows "ok" is left to the caller.
bool Ok(const std::string& answer) { return answer.rfind("ok", 0) == 0; }

// The rows share one simulator and one client, and later rows build on earlier ones: power goes
// off before it comes on, release needs the answer withheld before it, and replug needs the
// unplug. Reordering them changes what they test.
TEST(SimControl, CommandsReachTheDevice) {
    cSimulator sim(OneDevice());
    cSlpClient client(StreamEndpoint(sim.Open(0)));
    // Gives 0xFFFFFFFF when nothing came back and 0xFFFF when a response carried no readable
    // return code, so a failed comparison shows which of the two happened.
    auto retval = [&](const cWireFrame& request) {
        const auto r = client.Request(request, 2000);
        return r ? ReturnCodeOf(r->View()).value_or(0xFFFF) : 0xFFFFFFFFu;
    };
    struct sRow {
        const char* command;
        std::function<void()> check;
    };
    // The checks capture the client by reference and call NextMaj when they run, not when the
    // table is built, so numbers are taken in the order the requests are sent.
    const sRow rows[] = {
        {"fault SIMRAXO010002220 cGetValue answer argument=0x2F retval=0x0A text=injected",
         [&] { EXPECT_EQ(retval(MakeRequest(kMainBoardAddress, client.NextMaj(), sGetValue{0x2F})), eInvalidMsg); }},
        {"power 0 off",
         [&] { EXPECT_EQ(retval(MakeRequest(kMainBoardAddress, client.NextMaj(), sOpenDevice{})), eVbattLoss); }},
        {"power 0 on",
         [&] { EXPECT_EQ(retval(MakeRequest(kMainBoardAddress, client.NextMaj(), sOpenDevice{})), eSuccess); }},
        {"value 0 0x03 11850",
         [&] {
             const auto r = client.Request(MakeRequest(kMainBoardAddress, client.NextMaj(), sGetValue{0x03}), 2000);
             // A failed ASSERT leaves only this lambda. It prevents the empty response from being
             // read below, but the loop still goes on to the next row.
             ASSERT_TRUE(r.has_value());
             EXPECT_EQ(sGetValueResp::Read(r->Payload())->value, 11850u);
         }},
        {"board 0 1 fw_crc=0x1234 status=2",
         [&] {
             const auto r = client.Request(MakeRequest(kMainBoardAddress, client.NextMaj(), sGetBoardInfo{}), 2000);
             ASSERT_TRUE(r.has_value());
             const auto info = sBoardInfoResp::Read(r->Payload());
             // The command calls the board 1, while the response holds it at index 0.
             EXPECT_EQ(info->boards[0].firmwareCrc, 0x1234u);
             EXPECT_EQ(info->boards[0].status, BOARDSTATUS_BOOTLOADER);
         }},
        {"fault 0 cEchoPacket withhold",
         [&] { EXPECT_FALSE(client.Request(MakeRequest(kMainBoardAddress, client.NextMaj(), sEchoPacket{}), 100)); }},
        {"release 0",
         [&] {
             // The echo request has already given up waiting in the row before, so its late
             // response is picked up with a plain Receive.
             const auto late = client.Receive(2000);
             ASSERT_TRUE(late.has_value());
             EXPECT_EQ(late->Header().command, 0x8100);
         }},
        {"inject 0 0c00ea51 010000000300050000000000",
         [&] {
             // The injected frame answers no request. It must be received directly.
             const auto f = client.Receive(2000);
             ASSERT_TRUE(f.has_value());
             EXPECT_EQ(f->Header().command, cOpenDevice);
         }},
        {"unplug SIMRAXO010002220",
         [&] {
             // The result is dropped on purpose: the read gives the client a chance to notice the
             // loss before Gone is asked.
             client.Receive(200);
             EXPECT_TRUE(client.Gone());
         }},
        {"replug 0", [&] { EXPECT_NE(sim.Open(0), nullptr); }},
        {nullptr, nullptr},
    };
    for (const sRow* r = rows; r->command; ++r) {
        SCOPED_TRACE(r->command);
        const std::string answer = ExecuteControl(sim, r->command);
        // EXPECT rather than ASSERT, so the check still runs and shows the device's state after a
        // refused command.
        EXPECT_TRUE(Ok(answer)) << answer;
        r->check();
    }
}

TEST(SimControl, BusFramesGoInAndWhatTheHostSentComesOut) {
    cSimulator sim(OneDevice());
    cSlpClient client(StreamEndpoint(sim.Open(0)));
    const cVexaAddress can(0x01, 5);
    auto ask = [&](const auto& payload) {
        const auto r = client.Request(MakeRequest(can, client.NextMaj(), payload), 2000);
        return r ? ReturnCodeOf(r->View()).value_or(0xFFFF) : 0xFFFFFFFFu;
    };
    ASSERT_EQ(ask(sOpenChannel{0, 500000}), eSuccess);
    ASSERT_EQ(ask(sSetPin{1, 6, 14}), eSuccess);
    sTableAddFilter pass;
    pass.table = eTablePassFilter;
    pass.filterKind = kFilterKindPass;
    const std::vector<std::uint8_t> zero{0};
    pass.mask = cByteSpan(zero);
    pass.pattern = cByteSpan(zero);
    ASSERT_EQ(ask(pass), eSuccess);

    // Three frames from the vehicle reach the channel.
    EXPECT_TRUE(Ok(ExecuteControl(sim, "bus 0 hs-can 00000123 0102 count=3")));
    for (int i = 0; i < 3; ++i) {
        const auto f = client.Receive(2000);
        ASSERT_TRUE(f.has_value());
        EXPECT_EQ(f->Header().command, cInboundData);
        EXPECT_EQ(sRxRecord::Read(f->Payload())->data.ToVector(), (std::vector<std::uint8_t>{0, 0, 1, 0x23, 1, 2}));
    }
    // What the host writes shows up, and only that.
    const std::vector<std::uint8_t> request{0, 0, 0x07, 0xDF, 0x02, 0x01, 0x0C, 0, 0, 0, 0, 0};
    sOutboundData message;
    message.data = cByteSpan(request);
    client.Send(MakeRequest(can, client.NextMaj(), message, 1));
    EXPECT_TRUE(sim.Device(0).WaitFor(
        [](const cSimDevice& d) {
            for (const sBusLogEntry& e : d.Buses().Named("hs-can")->Log())
                if (e.fromDevice) return true;
            return false;
        },
        2000));
    const std::string sent = ExecuteControl(sim, "sent 0 hs-can");
    EXPECT_EQ(sent, "ok 1; hs-can 7DF [8] 02 01 0C 00 00 00 00 00  (device)");
    EXPECT_EQ(ExecuteControl(sim, "buses 0").rfind("ok 5; hs-can can pins=6,14 baud=500000 timing=instant", 0), 0u);
}

TEST(SimControl, StatusAndMistakesAnswerInOneLine) {
    cSimulator sim(OneDevice());
    EXPECT_EQ(ExecuteControl(sim, "status 0").rfind("ok SIMRAXO010002220 usb=present host=closed mode=firmware", 0), 0u);
    EXPECT_TRUE(Ok(ExecuteControl(sim, "devices")));
    EXPECT_TRUE(Ok(ExecuteControl(sim, "help")));
    EXPECT_TRUE(Ok(ExecuteControl(sim, "bus 0 hs-can 000007e8 0241 status=0x100")));
    EXPECT_EQ(ExecuteControl(sim, "ecu 0 engine flash 0 4"), "ok 4 FFFFFFFF");  // erased flash
    EXPECT_EQ(ExecuteControl(sim, "ecu 0 engine state"), "ok session=0x01");
    EXPECT_EQ(ExecuteControl(sim, "ecu 0 engine faults drop_cf=2 count=all no_flow_control=1"), "ok");
    const char* mistakes[] = {
        "",
        "fly 0",
        "status",
        "status 7",
        "status SIMRAXO019999990",
        "power 0 maybe",
        "fault 0 cNothing withhold",
        "fault 0 cGetValue explode",
        "fault 0 cGetValue answer colour=red",
        "fault 0 cGetValue answer retval=-1",
        "queue-full 0 70000",
        "inject 0 0c0",
        "inject 0 zz",
        "indicate 0 0105",
        "inbound 0 0105 01",
        "bus 0 nowhere 01",
        "bus 0 hs-can 0102",
        "bus 0 hs-can 000008000102",
        "sent 0 nowhere",
        "board 0 9 type=1",
        "board 0 1 colour=1",
        "ecu 0 nobody state",
        "ecu 0 engine",
        "ecu 0 engine dance",
        "ecu 0 engine flash 0 5000",
        "ecu 0 engine flash 262143 2",
        "ecu 0 transmission flash 0 4",
        "ecu 0 engine faults drop_cf=-1",
        "ecu 0 engine faults colour=1",
        nullptr,
    };
    for (const char** m = mistakes; *m; ++m) {
        const std::string answer = ExecuteControl(sim, *m);
        EXPECT_EQ(answer.rfind("error: ", 0), 0u) << "'" << *m << "' -> " << answer;
        EXPECT_EQ(answer.find('\n'), std::string::npos);
    }
}

}  // namespace
