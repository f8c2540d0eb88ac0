// PassThruConnect, PassThruDisconnect, the pin parameters and the CAN
// configuration parameters against a kxsim device on the system's endpoint
// (a pty on Linux, a named pipe on Windows), through the exports of this
// process, with the device's side in view.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cPassThruLibrary.h"
#include "captured_log.h"
#include "channels/cPassThruChannel.h"
#include "firmware/carried_images.h"
#include "host/simulator.h"
#include "j2534.h"
#include "last_error.h"
#include "session/cPassThruState.h"
#include "session/vexa_codes.h"
#include "test_settings.h"

namespace fs = std::filesystem;
using kx::vexa::cVexaAddress;

namespace {

// Drives the channel exports against a simulated device and checks both ends of a call: the status
// and error text the caller gets, and the open channels, pins and frame count the device holds.
// The fixture starts the simulator in a folder of its own, waits for the device's announcement
// file and opens the device; TearDown closes it before the simulator goes. A test scripts a
// refusal with Answer and AddFault, then makes the call that meets it. Equal FramesFromHost counts
// before and after a call show that the library settled it without asking the device.
constexpr const char* kSerial = "SIMRAXO010007770";
const cVexaAddress kCanHigh(0x01, 5);  // CAN on pins 6 and 14
const cVexaAddress kCanLow(0x01, 21);  // the second CAN, pins 3 and 11

using kxtest::LastError;

using sResult = kxtest::sCallResult;

// The rule is used up by one matching command (count 1), so a test can repeat the refused call and
// get the device's own answer the second time.
kxsim::sFaultRule Answer(std::uint16_t command, std::uint32_t retval) {
    kxsim::sFaultRule r;
    r.command = command;
    r.action = kxsim::eFaultAction::Answer;
    r.retval = retval;
    r.count = 1;
    return r;
}

// Every test gets a fresh simulator, settings object and open device, so channels and fault rules
// do not carry over from one test to the next.
class ConnectSim : public ::testing::Test {
protected:
    void SetUp() override {
        // The test's name in the path keeps the tests' folders apart; clearing it first drops what
        // an interrupted run may have left there.
        m_root = fs::temp_directory_path() / ("kx-connect-" + std::string(
                                                  ::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(m_root);
        fs::create_directories(m_root);
        m_settings = std::make_unique<kxtest::cTestSettings>(m_root);
        kxsim::sScenario scenario;
        scenario.devices = {
            kxsim::HealthyDevice(kSerial, kx::firmware::kCarriedBootloaderCrc, kx::firmware::kCarriedFirmwareCrc)};
        kxsim::sSimulatorOptions options;
        options.transport = kxsim::eTransportKind::System;
        // The simulator writes into the folder the test settings provide, which is also where the
        // wait below looks for the announcement.
        options.folder = m_settings->Folder().string();
        m_sim = std::make_unique<kxsim::cSimulator>(scenario, options);
        const fs::path announced = m_settings->Folder() / (std::string(kSerial) + ".json");
        // Polls for up to 500 x 10 ms, about five seconds. Running out of tries is not reported
        // here; it shows as a failing PassThruOpen below.
        for (int tries = 0; tries < 500 && !fs::exists(announced); ++tries)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_EQ(PassThruOpen(nullptr, &m_device), STATUS_NOERROR) << LastError();
    }
    void TearDown() override {
        // Closes whatever the library's device table still holds, not just m_device, and does so
        // while the simulator is alive to answer.
        for (const auto& entry : kx::Library().Devices().snapshot()) PassThruClose(entry.first);
        m_sim.reset();
        m_settings.reset();
        // With the error_code overload a folder that cannot be removed does not throw out of
        // TearDown.
        std::error_code ec;
        fs::remove_all(m_root, ec);
    }

    kxsim::cDeviceHost& Sim() { return m_sim->Device(0); }
    std::uint32_t Device() const { return m_device; }

    // A failure is recorded but does not stop the test; the caller then gets 0, which is no
    // channel's id here.
    std::uint32_t Connect(std::uint32_t protocolId, std::uint32_t flags = 0, std::uint32_t baud = 500000) {
        std::uint32_t id = 0;
        EXPECT_EQ(PassThruConnect(m_device, protocolId, flags, baud, &id), STATUS_NOERROR) << LastError();
        return id;
    }
    // Reads the error text straight after the call, before another export can replace it, and
    // leaves the judgement to the test. The text matters only when the status is an error.
    sResult Set(std::uint32_t channelId, std::uint32_t parameter, std::uint32_t value) {
        SCONFIG entry{parameter, value};
        SCONFIG_LIST list{1, &entry};
        const std::int32_t status = PassThruIoctl(channelId, SET_CONFIG, &list, nullptr);
        return {status, LastError()};
    }
    // The entry starts as 0xCCCCCCCC so that a value the library never wrote cannot pass for a
    // real one, in particular for the 0 that means "no pins".
    std::uint32_t Get(std::uint32_t channelId, std::uint32_t parameter, std::int32_t expected = STATUS_NOERROR) {
        SCONFIG entry{parameter, 0xCCCCCCCC};
        SCONFIG_LIST list{1, &entry};
        EXPECT_EQ(PassThruIoctl(channelId, GET_CONFIG, &list, nullptr), expected) << LastError();
        return entry.Value;
    }
    // The device's channel at `address`: its pins, or none when it is not open.
    std::optional<std::pair<std::uint32_t, std::uint32_t>> DeviceChannel(cVexaAddress address) {
        // The pins are copied out inside Control, so no pointer to the device's channel leaves it.
        // The address is compared as well, so a channel returned for another address counts as not
        // open.
        return Sim().Control([&](kxsim::cSimDevice& d) -> std::optional<std::pair<std::uint32_t, std::uint32_t>> {
            const kxsim::cSimChannel* c = d.Channel(address);
            if (!c || c->Address() != address) return std::nullopt;
            return std::make_pair(c->PinA(), c->PinB());
        });
    }
    // Counts what the device received from the host. Tests use only the difference between two
    // readings, as opening the device has already added frames.
    std::uint64_t FramesFromHost() {
        return Sim().Control([](kxsim::cSimDevice& d) { return d.Stats().framesIn; });
    }
    void AddFault(const kxsim::sFaultRule& rule) {
        Sim().Control([&](kxsim::cSimDevice& d) { d.AddFault(rule); });
    }
    // Looks the session up anew on each call; a device that has left the table counts as not
    // connected.
    bool SessionConnected() {
        auto session = kx::Library().Devices().get(m_device);
        return session && session->ConnectionStatus() == kx::eConnectionStatus::DEVICE_CONNECTED;
    }

private:
    fs::path m_root;
    std::unique_ptr<kxtest::cTestSettings> m_settings;
    std::unique_ptr<kxsim::cSimulator> m_sim;
    std::uint32_t m_device = 0;
};

using tPins = std::pair<std::uint32_t, std::uint32_t>;

}  // namespace

TEST_F(ConnectSim, CanOpensAtOnceAndCanPsWhenItsPinsAreSet) {
    const std::uint32_t can = Connect(CAN);
    EXPECT_EQ(DeviceChannel(kCanHigh), (tPins{6, 14}));
    EXPECT_EQ(Get(can, DATA_RATE), 500000u) << "read back from the device";

    const std::uint64_t before = FramesFromHost();
    // The rate given here has to be kept by the library until the pins are set: no frame goes out
    // now, yet the device reports 250000 afterwards.
    const std::uint32_t low = Connect(CAN_PS, CAN_ID_BOTH, 250000);
    // This connect succeeds because only one CAN engine is in use so far: `low` has no pins yet
    // and so holds none.
    const std::uint32_t high = Connect(CAN_PS);
    EXPECT_EQ(FramesFromHost(), before) << "a pin-selected channel opens nothing yet";
    EXPECT_EQ(Get(low, J1962_PINS), 0u);
    // The high byte is the first pin and the low byte the second: 0x030B is pins 3 and 11.
    ASSERT_EQ(Set(low, J1962_PINS, 0x030B).status, STATUS_NOERROR) << LastError();
    EXPECT_EQ(DeviceChannel(kCanLow), (tPins{3, 11}));
    EXPECT_EQ(Get(low, J1962_PINS), 0x030Bu);
    EXPECT_EQ(Get(low, DATA_RATE), 250000u);
    EXPECT_EQ(Set(low, J1962_PINS, 0x030B).text, "Channel is already assigned to pins");

    // With both CAN engines taken no third CAN channel connects.
    std::uint32_t id = 0xAAAA;
    // The preset id shows that a failed connect writes 0 over it rather than leaving the caller's
    // old value.
    EXPECT_EQ(PassThruConnect(Device(), CAN_PS, 0, 500000, &id), ERR_CHANNEL_IN_USE);
    EXPECT_EQ(LastError(), "All 32772:CAN_PS hardware is busy. Close some channels then retry?");
    EXPECT_EQ(id, 0u);

    // 6 and 14 belong to the CAN channel until it goes.
    EXPECT_EQ(Set(high, J1962_PINS, 0x060E).text, "Another channel is already using these pins");
    EXPECT_EQ(PassThruDisconnect(can), STATUS_NOERROR) << LastError();
    EXPECT_EQ(DeviceChannel(kCanHigh), std::nullopt);
    // The refused attempt above must leave `high` unassigned, or this one would fail with "Channel
    // is already assigned to pins".
    ASSERT_EQ(Set(high, J1962_PINS, 0x060E).status, STATUS_NOERROR) << LastError();
    EXPECT_EQ(DeviceChannel(kCanHigh), (tPins{6, 14}));
    EXPECT_EQ(Get(high, J1962_PINS), 0x060Eu);
    id = 0xAAAA;
    // Both engines are taken again, by `low` on pins 3 and 11 and by `high` on 6 and 14, so the
    // plain CAN protocol is refused just as CAN_PS was.
    EXPECT_EQ(PassThruConnect(Device(), CAN, 0, 500000, &id), ERR_CHANNEL_IN_USE);
    EXPECT_EQ(LastError(), "All 5:CAN hardware is busy. Close some channels then retry?");
    EXPECT_EQ(id, 0u);
}

TEST_F(ConnectSim, CanParametersAreCheckedThenKeptByTheDevice) {
    const std::uint32_t can = Connect(CAN);
    struct Case {
        std::uint32_t parameter, value;
        std::int32_t status;
        const char* text;
    };
    // Covers values outside a parameter's range, a pin parameter on a channel with fixed pins, and
    // parameters a CAN channel does not have. 83334 is refused although 83333 and 1000000 are
    // accepted below, so the rate check is more than a lower and an upper bound.
    const Case refused[] = {
        {SYNC_JUMP_WIDTH, 101, ERR_INVALID_IOCTL_VALUE, "24:SYNC_JUMP_WIDTH=101 invalid. Must be between 0 and 100"},
        {LOOPBACK, 2, ERR_INVALID_IOCTL_VALUE, "3:LOOPBACK=2 invalid. Acceptable values: 0, and 1"},
        {KX_PULLUP_VALUE, 2, ERR_INVALID_IOCTL_VALUE, "65544:KX_PULLUP_VALUE=2 invalid. Acceptable values: 0, and 1"},
        {DATA_RATE, 83334, ERR_INVALID_IOCTL_VALUE, "Invalid baudrate 83334"},
        {J1962_PINS, 0x060E, ERR_FAILED, "J1962_PINS only valid for *_PS ProtocolIDs"},
        {J1939_PINS, 0x0304, ERR_NOT_SUPPORTED, "Invalid parameter 32829:J1939_PINS"},
        {ISO15765_BS, 8, ERR_NOT_SUPPORTED, "Invalid parameter 30:ISO15765_BS"},
    };
    const std::uint64_t before = FramesFromHost();
    for (const Case& c : refused) {
        const sResult r = Set(can, c.parameter, c.value);
        EXPECT_EQ(r.status, c.status) << r;
        EXPECT_EQ(r.text, c.text);
    }
    EXPECT_EQ(FramesFromHost(), before) << "refused values never reach the device";

    // Accepted values come back from the device, the bounds included.
    const Case accepted[] = {
        {SYNC_JUMP_WIDTH, 100, 0, nullptr}, {SYNC_JUMP_WIDTH, 0, 0, nullptr}, {BIT_SAMPLE_POINT, 1234, 0, nullptr},
        {KX_PULLUP_VALUE, 1, 0, nullptr},   {DATA_RATE, 83333, 0, nullptr},    {DATA_RATE, 1000000, 0, nullptr},
    };
    // The order of the table matters: BIT_SAMPLE_POINT stays at 1234 on the device, and the
    // partial list further down relies on finding it there.
    for (const Case& c : accepted) {
        EXPECT_EQ(Set(can, c.parameter, c.value).status, STATUS_NOERROR) << LastError();
        EXPECT_EQ(Get(can, c.parameter), c.value);
    }

    // LOOPBACK lives in the library.
    const std::uint64_t quiet = FramesFromHost();
    EXPECT_EQ(Get(can, LOOPBACK), 0u);
    EXPECT_EQ(Set(can, LOOPBACK, 1).status, STATUS_NOERROR);
    EXPECT_EQ(Get(can, LOOPBACK), 1u);
    EXPECT_EQ(FramesFromHost(), quiet);

    // Entries before a refused one stay applied, the ones after are not tried.
    SCONFIG entries[] = {{LOOPBACK, 0}, {SYNC_JUMP_WIDTH, 200}, {BIT_SAMPLE_POINT, 60}};
    SCONFIG_LIST list{3, entries};
    EXPECT_EQ(PassThruIoctl(can, SET_CONFIG, &list, nullptr), ERR_INVALID_IOCTL_VALUE);
    // LOOPBACK was 1 before the list, so 0 shows that the first entry was applied; 1234 instead of
    // 60 shows that the third was not.
    EXPECT_EQ(Get(can, LOOPBACK), 0u);
    EXPECT_EQ(Get(can, BIT_SAMPLE_POINT), 1234u);

    // A value the device refuses is the device's error.
    AddFault(Answer(kx::vexa::cSetValue, kx::vexa::eInvalidValue));
    // 10 lies within 0 to 100, so it passes the library's own check and reaches the device. That
    // is why the status is ERR_FAILED and not ERR_INVALID_IOCTL_VALUE.
    const sResult r = Set(can, SYNC_JUMP_WIDTH, 10);
    EXPECT_EQ(r.status, ERR_FAILED) << r;
    // rfind with position 0 matches only at the start, which leaves the detail after the code name
    // open.
    EXPECT_EQ(r.text.rfind("Firmware error 514:eInvalidValue", 0), 0u) << r;
    EXPECT_TRUE(SessionConnected());
}

// After a failed pin step the channel gives its endpoint back: a later
// Disconnect of it must not close the endpoint that another channel took
// meanwhile.
TEST_F(ConnectSim, AFailedPinStepLeavesNoEndpointBehind) {
    const std::uint32_t first = Connect(CAN_PS);
    // Only the pin step is refused; the open before it succeeds, so the library has to close the
    // endpoint again by itself.
    AddFault(Answer(kx::vexa::cSetPin, kx::vexa::ePinConflict));
    const sResult r = Set(first, J1962_PINS, 0x060E);
    EXPECT_EQ(r.status, ERR_PIN_INVALID) << r;
    EXPECT_EQ(r.text, "Pin 6, 14 in use by this device");
    EXPECT_EQ(DeviceChannel(kCanHigh), std::nullopt) << "opened, then closed again";
    EXPECT_EQ(Get(first, J1962_PINS), 0u);
    // The channel itself stays in the table without an address, ready for another attempt or a
    // disconnect.
    EXPECT_FALSE(kx::Library().Channels().get(first)->HasDeviceAddress());

    const std::uint32_t second = Connect(CAN_PS);
    // The second channel now holds the very address the first one had for a moment.
    ASSERT_EQ(Set(second, J1962_PINS, 0x060E).status, STATUS_NOERROR) << LastError();
    const std::uint64_t before = FramesFromHost();
    EXPECT_EQ(PassThruDisconnect(first), STATUS_NOERROR) << LastError();
    EXPECT_EQ(FramesFromHost(), before) << "the first channel has nothing to close";
    EXPECT_EQ(DeviceChannel(kCanHigh), (tPins{6, 14}));
    EXPECT_EQ(Get(second, DATA_RATE), 500000u) << "the second channel's endpoint is still open";

    // A refused open leaves nothing to close either, and the pins can be set later.
    const std::uint32_t third = Connect(CAN_PS);
    AddFault(Answer(kx::vexa::cOpenChannel, kx::vexa::eFailed));
    EXPECT_EQ(Set(third, J1962_PINS, 0x030B).status, ERR_FAILED);
    EXPECT_EQ(DeviceChannel(kCanLow), std::nullopt);
    EXPECT_EQ(Get(third, J1962_PINS), 0u);
    // The open rule was used up by the first attempt, so the same call now goes through and shows
    // that the failure left the channel unassigned.
    EXPECT_EQ(Set(third, J1962_PINS, 0x030B).status, STATUS_NOERROR) << LastError();
    EXPECT_EQ(DeviceChannel(kCanLow), (tPins{3, 11}));
    EXPECT_TRUE(SessionConnected());
}

TEST_F(ConnectSim, AConnectTheDeviceRefusesHandsBackNoChannelId) {
    struct Case {
        std::uint16_t command;
        std::uint32_t retval;
        std::int32_t status;
        const char* textStart;
    };
    // The cases fail at different steps: a refused open leaves nothing on the device, while a
    // refused pin step comes after the open and needs a close. Both must end in the same state.
    const Case cases[] = {
        {kx::vexa::cOpenChannel, kx::vexa::eFailed, ERR_FAILED, "Firmware error 7:eFailed"},
        {kx::vexa::cSetPin, kx::vexa::ePinNotSupported, ERR_PIN_INVALID, "Pin 6, 14 not supported by this device"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.textStart);
        AddFault(Answer(c.command, c.retval));
        std::uint32_t id = 0xAAAA;
        EXPECT_EQ(PassThruConnect(Device(), CAN, 0, 500000, &id), c.status);
        EXPECT_EQ(LastError().rfind(c.textStart, 0), 0u) << LastError();
        EXPECT_EQ(id, 0u);
        // The test holds no other channel at this point, so a table that is not empty means the
        // failed connect left its entry behind.
        EXPECT_EQ(kx::Library().Channels().size(), 0u);
        EXPECT_EQ(DeviceChannel(kCanHigh), std::nullopt);
    }
    // Nothing of them is left: CAN connects.
    EXPECT_NE(Connect(CAN), 0u);
    EXPECT_TRUE(SessionConnected());
}

TEST_F(ConnectSim, DisconnectRemovesTheChannelEvenWhenTheCloseFails) {
    const std::uint32_t can = Connect(CAN);
    AddFault(Answer(kx::vexa::cCloseChannel, kx::vexa::eFailed));
    EXPECT_EQ(PassThruDisconnect(can), ERR_FAILED);
    // The first call reported the device's refusal but removed the entry all the same, so the id
    // is unknown now and the caller cannot retry the close.
    EXPECT_EQ(PassThruDisconnect(can), ERR_INVALID_CHANNEL_ID);
    EXPECT_EQ(LastError(), "ChannelID " + std::to_string(can) + " is invalid");
    EXPECT_TRUE(SessionConnected());

    // A pin-selected channel without pins has nothing to close.
    const std::uint32_t selected = Connect(CAN_PS);
    const std::uint64_t before = FramesFromHost();
    EXPECT_EQ(PassThruDisconnect(selected), STATUS_NOERROR);
    EXPECT_EQ(FramesFromHost(), before);
}

// A thread waiting in PassThruReadMsgs on a channel that another thread
// disconnects wakes at once with the channel's end; the device stays open.
TEST_F(ConnectSim, DisconnectWakesAReaderOfTheChannel) {
    kxtest::cCapturedLog& log = kxtest::cCapturedLog::Get();
    const std::uint32_t can = Connect(CAN);
    // Cleared before the reader starts, so the awaited line can only come from its call.
    log.Reset();
    std::atomic<std::int32_t> status{-1};
    std::thread reader([&] {
        PASSTHRU_MSG msg{};
        std::uint32_t count = 1;
        status = PassThruReadMsgs(can, &msg, &count, 60000);
    });
    // The logged call shows that the reader has entered PassThruReadMsgs before the channel is
    // taken away.
    ASSERT_TRUE(log.AwaitText("PTReadMsgs(" + std::to_string(can) + ","));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(PassThruDisconnect(can), STATUS_NOERROR) << LastError();
    reader.join();
    // The read's own timeout is 60 s, so returning within 10 s means that the disconnect ended it.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)) << "the reader was not woken";
    EXPECT_EQ(status.load(), ERR_INVALID_CHANNEL_ID);
    EXPECT_TRUE(SessionConnected());
    EXPECT_NE(Connect(CAN), 0u);
}

TEST_F(ConnectSim, ConnectAndPinLogLines) {
    kxtest::cCapturedLog& log = kxtest::cCapturedLog::Get();
    log.Reset();
    const std::uint32_t id = Connect(CAN_PS, CAN_29BIT_ID | CAN_ID_BOTH, 250000);
    // Flags are logged with their bit number and name: CAN_29BIT_ID is 0x100, bit 8, and
    // CAN_ID_BOTH is 0x800, bit 11.
    EXPECT_TRUE(log.Has("   Flags: {8:CAN_29BIT_ID, 11:CAN_ID_BOTH}")) << log.Text();
    EXPECT_TRUE(log.Has("   returning ChannelID " + std::to_string(id))) << log.Text();
    ASSERT_EQ(Set(id, J1962_PINS, 0x030B).status, STATUS_NOERROR) << LastError();
    // The log gives the pins in decimal: 0x030B is 3 x 256 + 11 = 779. The rate is the one passed
    // at connect.
    EXPECT_TRUE(log.Has("   Connecting J1962_PINS 779 at 250000")) << log.Text();
    log.Reset();
    Connect(CAN);
    EXPECT_TRUE(log.Has("   Flags: {no ConnectFlags}")) << log.Text();
}
