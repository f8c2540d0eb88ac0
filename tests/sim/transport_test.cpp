// The same model behind its transports, driven by a scripted client that
// speaks raw SLP: the in-process pair, and the system endpoint (a pty on
// Linux, the named pipe under wine) as the library's catalog finds it.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "client/slp_client.h"
#include "eventually.h"
#include "host/simulator.h"
#include "isotp_support.h"
#include "scratch_folder.h"
#include "transport/os_support.h"
#include "link/slp_packet.h"
#include "transport/raw_endpoint.h"
#include "session/vexa_payloads.h"

namespace {

using namespace kx::vexa;
using namespace kxsim;

// The host's bound for the echo and for every other answer.
constexpr std::uint32_t kEchoWaitMs = 250;
constexpr std::uint32_t kAnswerWaitMs = 10000;
// How long a test waits for an arrival or departure before it fails.
constexpr std::uint32_t kArrivalWaitMs = 10000;

// Serials unique to this process, so parallel test runs never share an endpoint.
std::string Serial(int n) {
    // The remainder keeps the id within six digits, which the fixed-width format below relies on.
    static const unsigned id = CurrentProcessId() % 1000000;
    char text[32];
    // The pieces add up to the 16 characters a serial must have: 7 for SIMTEST, 2 for the number,
    // 6 for the process and 1 letter. Number 13 in process 4321 gives SIMTEST13004321N.
    std::snprintf(text, sizeof text, "SIMTEST%02d%06u%c", n % 100, id, 'A' + n % 26);
    return text;
}

sScenario Devices(std::initializer_list<int> numbers) {
    sScenario s;
    for (int n : numbers) {
        sDeviceConfig d = HealthyDevice(Serial(n), kx::firmware::kCarriedBootloaderCrc, kx::firmware::kCarriedFirmwareCrc);
        // A short absence after a reset keeps the tests that wait for the device's return quick.
        d.timing.rearrivalMs = 50;
        s.devices.push_back(d);
    }
    return s;
}

// The two fallbacks tell failures apart: 0xFFFFFFFF means no answer came at all, 0xFFFF means an
// answer came without a return code.
std::uint32_t Retval(const std::optional<cWireFrame>& f) { return f ? ReturnCodeOf(f->View()).value_or(0xFFFF) : 0xFFFFFFFF; }

// Echo within the host's 250 ms, then board info, as the library's probe asks.
void ProbeHealthy(cSlpClient& client, std::uint8_t expectedStatus = BOARDSTATUS_FIRMWARE) {
    // A failed ASSERT in here leaves only this helper. The calling test carries on with the
    // failure recorded.
    const auto echo = client.Request(MakeRequest(kMainBoardAddress, client.NextMaj(), sEchoPacket{}), kEchoWaitMs);
    ASSERT_TRUE(echo.has_value()) << "no echo within " << kEchoWaitMs << " ms";
    EXPECT_EQ(echo->Header().command, 0x8100);
    const auto info = client.Request(MakeRequest(kMainBoardAddress, client.NextMaj(), sGetBoardInfo{}), kAnswerWaitMs);
    ASSERT_TRUE(info.has_value());
    const auto records = sBoardInfoResp::Read(info->Payload());
    EXPECT_EQ(records->boards[0].type, BOARDTYPE_RAXO);
    EXPECT_EQ(records->boards[0].status, expectedStatus);
    // The firmware CRC is expected in both states, so a device sitting in its bootloader still
    // reports the firmware it carries.
    EXPECT_EQ(records->boards[0].firmwareCrc, kx::firmware::kCarriedFirmwareCrc);
}

bool Eventually(const std::function<bool()>& pred, std::uint32_t ms = kArrivalWaitMs) {
    return kxtest::Eventually(pred, std::chrono::milliseconds(ms));
}

// ---- In process -------------------------------------------------------------

TEST(SimInProcess, AHostEndOpensExclusivelyAndSpeaksSlp) {
    cSimulator sim(Devices({1}));
    auto first = sim.Open(0);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(sim.Open(0), nullptr) << "a second open while the first is open";
    // The client takes over the host end, so the device stays occupied for as long as the client
    // lives.
    cSlpClient client(StreamEndpoint(std::move(first)));
    ProbeHealthy(client);
    EXPECT_EQ(Retval(client.Request(MakeRequest(kMainBoardAddress, client.NextMaj(), sOpenDevice{}))), eSuccess);
}

TEST(SimInProcess, AStoppedOrDestroyedHostEndFreesTheDevice) {
    cSimulator sim(Devices({2}));
    auto end = sim.Open(0);
    ASSERT_NE(end, nullptr);
    end->Stop();
    std::uint8_t b;
    // A stopped end reads and writes 0, while an end whose device was unplugged gives -1, as the
    // next test shows. Callers can tell an orderly stop from a loss by this.
    EXPECT_EQ(end->Read(&b, 1), 0);
    EXPECT_EQ(end->Write(&b, 1), 0);
    // The first end still exists at this point, so Stop alone must have released the device. The
    // reset below then covers release by destruction.
    auto again = sim.Open(0);
    ASSERT_NE(again, nullptr);
    again.reset();
    EXPECT_NE(sim.Open(0), nullptr);
}

TEST(SimInProcess, UnplugFailsTheHostEndAndReplugTakesANewOne) {
    cSimulator sim(Devices({3}));
    auto end = sim.Open(0);
    ASSERT_NE(end, nullptr);
    // Starts at a value that is neither 0 nor -1, so the expected -1 can only have come from Read.
    std::atomic<int> read{1};
    // Nothing waits for the thread to be inside Read before the unplug. Both orders have to give
    // -1: a blocked read that is woken, and a read that starts on a dead end.
    std::thread reader([&] {
        std::uint8_t b[64];
        read = end->Read(b, sizeof b);
    });
    sim.Device(0).Control([](cSimDevice& d) { d.Unplug(); });
    // Returns only once Read has, so an unplug that failed to wake a blocked read would hang the
    // test here.
    reader.join();
    EXPECT_EQ(read.load(), -1);
    std::uint8_t b = 0;
    EXPECT_EQ(end->Write(&b, 1), -1);
    // While unplugged the device cannot be opened, even though no live end occupies it.
    EXPECT_EQ(sim.Open(0), nullptr);
    sim.Device(0).Control([](cSimDevice& d) { d.Replug(); });
    auto fresh = sim.Open(0);
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(end->Read(&b, 1), -1) << "the old end stays dead";
    cSlpClient client(StreamEndpoint(std::move(fresh)));
    ProbeHealthy(client);
}

TEST(SimInProcess, AResetComesBackInBootloaderUnderTheSameIdentity) {
    cSimulator sim(Devices({4}));
    // Taken before the reset, to be compared with the identity after the device has come back.
    const std::string identity = sim.Device(0).InstanceId();
    {
        // The client lives in this inner block on purpose: its end closes the handle, and the
        // device does not leave before that.
        cSlpClient client(StreamEndpoint(sim.Open(0)));
        EXPECT_EQ(Retval(client.Request(MakeRequest(kMainBoardAddress, client.NextMaj(), sResetBoard{}))), eSuccess);
        // The device waits for the host to close its handle.
        EXPECT_EQ(sim.Device(0).Control([](cSimDevice& d) { return d.UsbState(); }), eUsbState::Leaving);
    }
    // Waits on the count of departures and not on the state, since the device is away only briefly
    // and a poll of the state could miss it.
    ASSERT_TRUE(sim.Device(0).WaitFor([](const cSimDevice& d) { return d.Departures() == 1; }, kArrivalWaitMs));
    ASSERT_TRUE(Eventually([&] {
        // Open gives null while the device is away, so the predicate asks again until it succeeds.
        // The probe then runs once, because true is returned after it whether or not its checks
        // passed.
        auto end = sim.Open(0);
        if (!end) return false;
        cSlpClient client(StreamEndpoint(std::move(end)));
        ProbeHealthy(client, BOARDSTATUS_BOOTLOADER);
        return true;
    }));
    EXPECT_EQ(sim.Device(0).InstanceId(), identity);
}

TEST(SimInProcess, SplitOutputArrivesInSeveralReads) {
    cSimulator sim(Devices({5}));
    auto end = sim.Open(0);
    sim.Device(0).Control([](cSimDevice& d) { d.SplitOutput(3); });
    const cWireFrame echo = MakeRequest(kMainBoardAddress, 1, sEchoPacket{});
    // The packet is put together by hand because this test needs to see single reads, which a
    // client would hide by reassembling them.
    std::vector<std::uint8_t> packet(kx::kSlpHeaderSize + echo.Size());
    kx::slp_put_header(packet.data(), static_cast<std::uint16_t>(echo.Size()));
    std::copy(echo.Bytes().begin(), echo.Bytes().end(), packet.begin() + kx::kSlpHeaderSize);
    ASSERT_EQ(end->Write(packet.data(), packet.size()), static_cast<int>(packet.size()));
    std::size_t total = 0;
    int reads = 0;
    // Far larger than the whole answer, so short reads come from the split and not from the
    // buffer.
    std::uint8_t buffer[8192];
    while (total < 24) {
        const int n = end->Read(buffer, sizeof buffer);
        ASSERT_GT(n, 0);
        EXPECT_LE(n, 3);
        total += static_cast<std::size_t>(n);
        ++reads;
    }
    // The answer is 24 bytes long. At no more than 3 bytes a read that takes at least 24 / 3 = 8
    // reads, so exactly 8 means that no chunk came out shorter.
    EXPECT_EQ(reads, 8);
}

// ---- On the system's endpoint (pty / named pipe) ----------------------------

class SimSystem : public ::testing::Test {
protected:
    // Ends the simulator here, while the scratch folder, a member of the fixture, still exists for
    // it to withdraw its files from.
    void TearDown() override { sim.reset(); }
    // Has to run before the helpers below, since sim is null until then.
    void Start(const sScenario& scenario) {
        sSimulatorOptions o;
        o.transport = eTransportKind::System;
        o.folder = folder.string();
        sim = std::make_unique<cSimulator>(scenario, o);
    }
    std::filesystem::path Announcement(std::size_t i) { return folder / (sim->Device(i).Serial() + ".json"); }
    nlohmann::json Read(std::size_t i) {
        std::ifstream in(Announcement(i));
        // With exceptions off, a missing or half-written file gives a discarded value. Callers
        // test is_object() and try again instead of catching.
        return nlohmann::json::parse(in, nullptr, false);
    }
    // Finds the endpoint through the announcement, as a client would, and gives null when that
    // cannot be read, so it can be polled.
    std::unique_ptr<cRawEndpoint> OpenAnnounced(std::size_t i) {
        const nlohmann::json doc = Read(i);
        if (!doc.is_object()) return nullptr;
        return OpenRawEndpoint(doc.value("path", std::string()));
    }

    const kxtest::cScratchFolder scratch{"kxst"};
    // Declared after scratch because it is built from it. The fixture only names this folder and
    // does not create it.
    const std::filesystem::path folder = scratch / "kxsim";
    std::unique_ptr<cSimulator> sim;
};

TEST(SimSystemPath, APipeOnWindowsAStableTtyLinkOnLinux) {
    // The folder matters for the tty form only; the pipe name is made from the serial alone.
    const std::string path = SystemEndpointPath("SIMRAXO010001230", "/run/user/1000/kxsim");
    EXPECT_TRUE(path == "\\\\.\\pipe\\kxsim-SIMRAXO010001230" || path == "/run/user/1000/kxsim/SIMRAXO010001230.tty")
        << path;
}

TEST_F(SimSystem, DevicesAreAnnouncedWhereTheCatalogLooks) {
    Start(Devices({10, 11}));
    for (std::size_t i = 0; i < 2; ++i) {
        // A reader may see the file before its contents under wine: wait
        // until it reads whole, as the library's catalog does by skipping it.
        nlohmann::json doc;
        // The assignment inside the predicate leaves the last document read in doc, so the checks
        // below look at the same copy that passed.
        ASSERT_TRUE(Eventually([&] { return (doc = Read(i)).is_object(); }));
        EXPECT_EQ(doc.value("instance_id", std::string()), "USB\\VID_3A7C&PID_0432\\" + sim->Device(i).Serial());
        EXPECT_EQ(doc.value("serial", std::string()), sim->Device(i).Serial());
        EXPECT_EQ(doc.value("path", std::string()), SystemEndpointPath(sim->Device(i).Serial(), folder.string()));
        EXPECT_EQ(doc.value("pid", 0u), CurrentProcessId());
    }
    // Stop has to withdraw the files before it returns, as the checks that follow do not wait. The
    // simulator object stays alive because Announcement still asks it for the serials.
    sim->Stop();
    EXPECT_FALSE(std::filesystem::exists(Announcement(0)));
    EXPECT_FALSE(std::filesystem::exists(Announcement(1)));
}

TEST_F(SimSystem, TheEndpointOpensExclusivelyAndAnswersAScriptedHost) {
    Start(Devices({12}));
    ASSERT_TRUE(Eventually([&] { return std::filesystem::exists(Announcement(0)); }));
    auto first = OpenAnnounced(0);
    ASSERT_NE(first, nullptr);
    std::string error;
    // The device stays announced while it is in use, so the path can still be read here. The
    // refusal has to come from the endpoint itself.
    EXPECT_EQ(OpenRawEndpoint(Read(0).value("path", std::string()), &error), nullptr)
        << "a second open while the first is open";
    cSlpClient client(std::move(first));
    ProbeHealthy(client);
    // Values, strings and non-volatile data over the real endpoint.
    const auto serial = client.Request(MakeRequest(kMainBoardAddress, client.NextMaj(), sGetString{0}), kAnswerWaitMs);
    ASSERT_TRUE(serial.has_value());
    // String 0 is the serial, so the answer has to agree with what the simulator reports for this
    // device.
    EXPECT_EQ(sGetStringResp::Read(serial->Payload())->text, sim->Device(0).Serial());
    const std::vector<std::uint8_t> word = {1, 2, 3, 4};
    sSetData write;
    write.offset = 8;
    write.data = cByteSpan(word);
    EXPECT_EQ(Retval(client.Request(MakeRequest(kMainBoardAddress, client.NextMaj(), write), kAnswerWaitMs)), eSuccess);
    // Reads back the same four bytes at offset 8 that were just written.
    const auto read = client.Request(MakeRequest(kMainBoardAddress, client.NextMaj(), sGetData{1, 8, 4}), kAnswerWaitMs);
    ASSERT_TRUE(read.has_value());
    // The word is read lowest byte first, so the bytes 1, 2, 3, 4 come back as 0x04030201.
    EXPECT_EQ(sGetDataResp::Read(read->Payload())->Word(), std::optional<std::uint32_t>(0x04030201));
}

TEST_F(SimSystem, AnIsoChannelCarriesMultiFrameMessagesBothWays) {
    Start(Devices({14}));
    ASSERT_TRUE(Eventually([&] { return std::filesystem::exists(Announcement(0)); }));
    auto endpoint = OpenAnnounced(0);
    ASSERT_NE(endpoint, nullptr);
    cSlpClient client(std::move(endpoint));
    const cVexaAddress iso(0x01, 6);
    ASSERT_EQ(Retval(client.Request(MakeRequest(iso, client.NextMaj(), sOpenChannel{0, 500000}), kAnswerWaitMs)), eSuccess);
    ASSERT_EQ(Retval(client.Request(MakeRequest(iso, client.NextMaj(), sSetPin{1, 6, 14}), kAnswerWaitMs)), eSuccess);
    sTableAddFlowControl fc;
    fc.txFlags = 0x40;
    fc.pattern = {0, 0, 0x07, 0xE8, 0};
    fc.flowControl = {0, 0, 0x07, 0xE0, 0};
    ASSERT_EQ(Retval(client.Request(MakeRequest(iso, client.NextMaj(), fc), kAnswerWaitMs)), eSuccess);
    // Sends one ISO message to the engine ECU and gathers the frames of its answer until one is whole.
    auto converse = [&](const std::vector<std::uint8_t>& request) {
        std::vector<std::uint8_t> data = {0, 0, 0x07, 0xE0};
        data.insert(data.end(), request.begin(), request.end());
        sOutboundData m;
        m.txFlags = 0x40;
        m.data = cByteSpan(data);
        const auto queued = client.Request(MakeRequest(iso, client.NextMaj(), m, 1), kAnswerWaitMs);
        EXPECT_EQ(Retval(queued), eMsgQueued);
        std::vector<std::vector<std::uint8_t>> records;
        bool done = false;
        while (auto f = client.Receive(2000)) {
            if (f->Header().command == cIndication) done = done || sIndication::Read(f->Payload())->code == iMsgTxDone;
            if (f->Header().command == cInboundData) records.push_back(sRxRecord::Read(f->Payload())->data.ToVector());
            const auto messages = kxsimtest::Reassemble(records, 4);
            if (done && !messages.empty()) return messages.front();
        }
        ADD_FAILURE() << "no whole answer";
        return std::vector<std::uint8_t>{};
    };
    // A large record: the device's flow control for the ECU's first frame.
    std::vector<std::uint8_t> large = {0x62, 0xF1, 0xA0};
    for (int i = 0; i < 1024; ++i) large.push_back(static_cast<std::uint8_t>(i));
    EXPECT_EQ(converse({0x22, 0xF1, 0xA0}), large);
    // 4095 bytes the other way, paced by the ECU's flow control (no download is active: sequence error).
    std::vector<std::uint8_t> transfer(4095, 0x5A);
    transfer[0] = 0x36;
    transfer[1] = 0x01;
    EXPECT_EQ(converse(transfer), (std::vector<std::uint8_t>{0x7F, 0x36, 0x24}));
}

TEST_F(SimSystem, AResetLeavesAndReturnsAtTheSameEndpointInBootloader) {
    Start(Devices({13}));
    ASSERT_TRUE(Eventually([&] { return std::filesystem::exists(Announcement(0)); }));
    // Kept from before the reset, because the file is withdrawn and written anew on the way.
    const nlohmann::json before = Read(0);
    {
        auto endpoint = OpenAnnounced(0);
        ASSERT_NE(endpoint, nullptr);
        cSlpClient client(std::move(endpoint));
        ProbeHealthy(client);
        EXPECT_EQ(Retval(client.Request(MakeRequest(kMainBoardAddress, client.NextMaj(), sResetBoard{}))), eSuccess);
        // No longer announced once it has answered, though the host still
        // holds its handle: nobody else finds a device that is leaving.
        EXPECT_FALSE(std::filesystem::exists(Announcement(0)));
    }
    // The departure is awaited first, so that Present in the next wait means the device has
    // returned and not that it never left.
    ASSERT_TRUE(sim->Device(0).WaitFor([](const cSimDevice& d) { return d.Departures() == 1; }, kArrivalWaitMs));
    ASSERT_TRUE(sim->Device(0).WaitFor([](const cSimDevice& d) { return d.UsbState() == eUsbState::Present; },
                                       kArrivalWaitMs));
    // The announcement goes and comes back, naming the same device and path.
    nlohmann::json after;
    ASSERT_TRUE(Eventually([&] { return (after = Read(0)).is_object(); }));
    EXPECT_EQ(after.value("instance_id", std::string()), before.value("instance_id", std::string()));
    EXPECT_EQ(after.value("path", std::string()), before.value("path", std::string()));
    std::unique_ptr<cRawEndpoint> again;
    // The open is retried, so the test does not depend on the endpoint accepting a host at the
    // very moment the announcement can be read.
    ASSERT_TRUE(Eventually([&] { return (again = OpenAnnounced(0)) != nullptr; }));
    cSlpClient client(std::move(again));
    ProbeHealthy(client, BOARDSTATUS_BOOTLOADER);
}

TEST_F(SimSystem, UnplugFailsTheHostAndWithdrawsTheDevice) {
    Start(Devices({14}));
    ASSERT_TRUE(Eventually([&] { return std::filesystem::exists(Announcement(0)); }));
    auto endpoint = OpenAnnounced(0);
    ASSERT_NE(endpoint, nullptr);
    cSlpClient client(std::move(endpoint));
    ProbeHealthy(client);
    sim->Device(0).Control([](cSimDevice& d) { d.Unplug(); });
    // Polled, unlike the withdrawal after a reset, which has to be done by the time the answer
    // arrives.
    ASSERT_TRUE(Eventually([&] { return !std::filesystem::exists(Announcement(0)); }));
    EXPECT_FALSE(client.Request(MakeRequest(kMainBoardAddress, client.NextMaj(), sEchoPacket{}), 1000).has_value());
    // A request without an answer could also be a timeout. Gone tells the lost endpoint from a
    // silent device.
    EXPECT_TRUE(client.Gone());
    sim->Device(0).Control([](cSimDevice& d) { d.Replug(); });
    std::unique_ptr<cRawEndpoint> again;
    ASSERT_TRUE(Eventually([&] { return (again = OpenAnnounced(0)) != nullptr; }));
    cSlpClient fresh(std::move(again));
    // Uses the default expected status: a replug brings the device back running its firmware,
    // whereas a reset leaves it in the bootloader.
    ProbeHealthy(fresh);
}

}  // namespace
