// PassThruOpen, PassThruClose and PassThruReadVersion against kxsim devices
// on the system's endpoints (a pty on Linux, a named pipe on Windows), found
// through the library's real catalog and opened by its real byte stream. The
// exports are called in this process, so the library's tables can be
// inspected after each call: a failed open must leave nothing behind.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cPassThruLibrary.h"
#include "captured_log.h"
#include "channels/cCAN.h"
#include "firmware/carried_images.h"
#include "j2534.h"
#include "last_error.h"
#include "session/cPassThruState.h"
#include "session/vexa_codes.h"
#include "system_simulator.h"

namespace fs = std::filesystem;
using kxsim::sSimBoardSlot;
using kxsim::sDeviceConfig;
using kxsim::sFaultRule;

namespace {

// The library names this device RAXO #000123: the six digits 000123 sit in the serial between 01
// and the final 0. Tests look for the full serial in the firmware text to tell which of two
// attached devices was opened.
constexpr const char* kSerial123 = "SIMRAXO010001230";
constexpr const char* kSerial456 = "SIMRAXO010004560";

// Both boot loader and firmware checksums are those of the images the library carries, so an open
// finds nothing to write. Tests that need an update start from this device and spoil single
// fields.
sDeviceConfig Healthy(const std::string& serial = kSerial123) {
    return kxsim::HealthyDevice(serial, kx::firmware::kCarriedBootloaderCrc, kx::firmware::kCarriedFirmwareCrc);
}

// A main board in its bootloader with no valid firmware: it needs an update.
sDeviceConfig Outdated(const std::string& serial = kSerial123) {
    sDeviceConfig c = Healthy(serial);
    c.boards[0].status = kx::vexa::BOARDSTATUS_BOOTLOADER;
    // Only board 0, the main board, is changed. With its firmware marked invalid the device stays
    // in the bootloader, so an open has to write firmware before it can go on.
    c.boards[0].firmware = kxsim::sImageState{false, 0, 0};
    return c;
}

// Builds one scripted misbehaviour for a given command. With the action Answer the device replies
// with retval and text instead of carrying the command out; with DropLink the link goes and the
// other two arguments can be left out.
sFaultRule Fault(std::uint16_t command, kxsim::eFaultAction action, std::uint32_t retval = 0, const char* text = nullptr) {
    sFaultRule r;
    r.command = command;
    r.action = action;
    r.retval = retval;
    // Without a text the field keeps its default, so a rule can answer with a bare code, as the
    // eVbattLoss case does.
    if (text) r.text = text;
    // A negative count applies the rule to every such request, so the fault does not wear off
    // while the test runs.
    r.count = -1;
    return r;
}

using kxtest::LastError;

using sResult = kxtest::sCallResult;

// Reads the error text straight after the call, because the next export called replaces it: even a
// successful close leaves its own text. The cast is needed since PassThruOpen takes a plain char
// pointer.
sResult Open(const char* name, std::uint32_t* deviceId) {
    const std::int32_t status = PassThruOpen(const_cast<char*>(name), deviceId);
    return {status, LastError()};
}

// Gives each test its own simulator, while the library's device and channel tables belong to the
// whole process. A device left open by one test would therefore be seen by the next, which is why
// TearDown closes what remains.
class OpenClose : public ::testing::Test {
protected:
    void SetUp() override { m_rig = std::make_unique<kxtest::cSystemSimulator>("kxoc"); }
    void TearDown() override {
        // Walks a snapshot because PassThruClose takes entries out of the table itself. This
        // matters when a fatal assertion ended the test before its own close.
        for (const auto& entry : kx::Library().Devices().snapshot()) PassThruClose(entry.first);
        // Comes after the closes, which still need the simulated devices at the other end.
        m_rig.reset();
    }

    // May be called again within a test to swap the device set. A fatal assertion only leaves this
    // helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE to stop the test as well.
    void Start(std::vector<sDeviceConfig> devices) { ASSERT_TRUE(m_rig->Start(std::move(devices))); }
    // The index follows the order of the devices given to Start().
    void WaitAnnounced(std::size_t i) { ASSERT_TRUE(m_rig->Announced(i)) << Sim(i).Serial(); }
    kxsim::cDeviceHost& Sim(std::size_t i = 0) { return m_rig->Sim(i); }
    kxtest::cTestSettings& Settings() { return m_rig->Settings(); }

    // The serial number in the firmware version text of an open device.
    std::string FirmwareText(std::uint32_t deviceId) {
        // The exports write into buffers of 80 characters, terminator included. The check below is
        // an EXPECT because a fatal assertion cannot stand in a function that returns a value; the
        // zeroed buffer then yields an empty text if nothing was written.
        char fw[80] = {}, dll[80] = {}, api[80] = {};
        EXPECT_EQ(PassThruReadVersion(deviceId, fw, dll, api), STATUS_NOERROR) << LastError();
        return fw;
    }

    // Nothing of a failed open is left: no DeviceID, and no device of the
    // simulator held by this process.
    void ExpectNothingLeft(std::size_t openBefore = 0) {
        // openBefore is the number of devices the test itself holds open, so a failed second open
        // must leave the table at 1, not 0.
        EXPECT_EQ(kx::Library().Devices().size(), openBefore);
        if (!m_rig->Running()) return;
        // The simulator learns of a close later than the caller, so each device gets up to two
        // seconds to see it. The check is left out while the test holds a device open, since that
        // one is rightly held.
        for (std::size_t i = 0; i < m_rig->Simulator().Size(); ++i)
            if (openBefore == 0)
                EXPECT_TRUE(Sim(i).WaitFor([](const kxsim::cSimDevice& d) { return !d.HostHasOpen(); }, 2000))
                    << Sim(i).Serial() << " is still held";
    }

private:
    // Held by pointer so that SetUp and TearDown decide when the simulator starts and ends,
    // relative to the closes.
    std::unique_ptr<kxtest::cSystemSimulator> m_rig;
};

}  // namespace

// Two devices are attached and the default names the second, so a name form that was not
// understood would end in an error or in the wrong serial, not in a lucky match.
TEST_F(OpenClose, EveryNameFormOpensItsDeviceAndCloseLetsItGo) {
    ASSERT_NO_FATAL_FAILURE(Start({Healthy(kSerial123), Healthy(kSerial456)}));
    // A name given makes the library ignore the default.
    Settings().String("CommPortIpAddr", "RAXO #000456");
    // The forms vary the optional J2534-2: prefix, the letter case, the leading zeros (123 for
    // 000123) and the separator; one is the full USB device name. All of them must lead to device
    // 0.
    for (const char* name : {"J2534-2:RAXO #000123", "RAXO #000123", "raxo #000123", "RAXO-123", "raxo-123", "123",
                             "USB\\VID_3A7C&PID_0432\\SIMRAXO010001230", "J2534-2:123"}) {
        SCOPED_TRACE(name);
        std::uint32_t id = 0;
        ASSERT_EQ(Open(name, &id).status, STATUS_NOERROR) << LastError();
        EXPECT_EQ(LastError(), "No error in PassThruOpen()");
        // Zero is not a valid result even though the call succeeded; id starts at 0, so this also
        // shows that the call wrote it.
        EXPECT_NE(id, 0u);
        // Asks the simulated device itself, so an entry in the library's table alone would not
        // satisfy the test.
        EXPECT_TRUE(Sim(0).Control([](kxsim::cSimDevice& d) { return d.DeviceOpen(); }));
        EXPECT_EQ(FirmwareText(id), "RAXO FW:1.2.2.0 BL:1.1.8.0 SN: SIMRAXO010001230");
        EXPECT_EQ(PassThruClose(id), STATUS_NOERROR);
        EXPECT_EQ(LastError(), "No error in PassThruClose()");
        ExpectNothingLeft();
        // The DeviceID is gone with the device.
        EXPECT_EQ(PassThruClose(id), ERR_INVALID_DEVICE_ID);
    }
}

// With two devices attached a null name is ambiguous unless the default settles it, so a
// successful open here proves that the default was read.
TEST_F(OpenClose, TheDefaultNameCountsOnlyForANullName) {
    ASSERT_NO_FATAL_FAILURE(Start({Healthy(kSerial123), Healthy(kSerial456)}));
    std::uint32_t id = 0;
    Settings().String("CommPortIpAddr", "RAXO #000123");
    ASSERT_EQ(Open(nullptr, &id).status, STATUS_NOERROR) << LastError();
    EXPECT_EQ(FirmwareText(id), "RAXO FW:1.2.2.0 BL:1.1.8.0 SN: SIMRAXO010001230");
    ASSERT_EQ(PassThruClose(id), STATUS_NOERROR);
    // The default itself may carry the prefix.
    Settings().String("CommPortIpAddr", "J2534-2:RAXO-456");
    // The setting was changed after the library had already used it once. The other serial below
    // shows that the default is read afresh for this open.
    ASSERT_EQ(Open(nullptr, &id).status, STATUS_NOERROR) << LastError();
    EXPECT_EQ(FirmwareText(id), "RAXO FW:1.2.2.0 BL:1.1.8.0 SN: SIMRAXO010004560");
    ASSERT_EQ(PassThruClose(id), STATUS_NOERROR);
    // The prefix alone is a null name that does not consult the default.
    EXPECT_EQ(Open("J2534-2:", &id).text, "Multiple Kestrix's detected. Please specify one and try again.");
    ExpectNothingLeft();
}

TEST_F(OpenClose, OneDeviceOpensWithoutAnyDialogWhateverDialogInhibitSays) {
    ASSERT_NO_FATAL_FAILURE(Start({Healthy()}));
    // The value -1 stands for the setting being absent, which is a case of its own beside 0 and 1.
    for (int inhibit : {-1, 0, 1}) {
        SCOPED_TRACE(inhibit);
        if (inhibit < 0)
            Settings().Remove("DialogInhibit");
        else
            Settings().Dword("DialogInhibit", static_cast<std::uint32_t>(inhibit));
        // The cast gives both list elements the same type; a bare nullptr beside a string literal
        // would leave the loop's list without a deducible type.
        for (const char* name : {static_cast<const char*>(nullptr), "J2534-2:"}) {
            std::uint32_t id = 0;
            ASSERT_EQ(Open(name, &id).status, STATUS_NOERROR) << LastError();
            EXPECT_EQ(PassThruClose(id), STATUS_NOERROR);
        }
    }
    ExpectNothingLeft();
}

// The caller makes one PassThruOpen call; writing the firmware and then opening the device both
// happen inside it.
TEST_F(OpenClose, ADeviceThatNeedsAnUpdateIsUpdatedAndThenOpened) {
    ASSERT_NO_FATAL_FAILURE(Start({Outdated()}));
    std::uint32_t id = 0;
    ASSERT_EQ(Open("RAXO #000123", &id).status, STATUS_NOERROR) << LastError();
    // The lambda returns by value, so main is a copy taken while Control has the device, and the
    // checks below do not race with the simulator.
    const sSimBoardSlot main = Sim().Control([](kxsim::cSimDevice& d) { return d.Board(0); });
    // Outdated() started with invalid firmware and bootloader status, so these three checks can
    // hold only if the image was written and the board then left its bootloader.
    EXPECT_TRUE(main.firmware.valid);
    EXPECT_EQ(main.firmware.crc, kx::firmware::kCarriedFirmwareCrc);
    EXPECT_EQ(main.status, kx::vexa::BOARDSTATUS_FIRMWARE);
    EXPECT_TRUE(Sim().Control([](kxsim::cSimDevice& d) { return d.DeviceOpen(); }));
    EXPECT_EQ(PassThruClose(id), STATUS_NOERROR);
    ExpectNothingLeft();
}

// The automatic update of a device that runs outdated firmware over an old
// bootloader: a reset into its bootloader, the bootloader written, the
// board's own restart, the firmware written; the open waits for the device
// after each departure. On Windows each return is seen the way a real
// device's is, through WM_DEVICECHANGE from the USB device registry.
TEST_F(OpenClose, AnUpdateFollowsTheDeviceThroughItsResetAndItsBootloaderRestart) {
    sDeviceConfig outdated = Healthy();
    outdated.boards[0].bootloader.version = 0x01010700;
    // The firmware is still valid and running, only different from the carried image. Unlike
    // Outdated(), the device must therefore first be reset into its bootloader, which adds a
    // departure.
    outdated.boards[0].firmware.crc = 0x1234;
    ASSERT_NO_FATAL_FAILURE(Start({outdated}));
    // Cleared after Start(), so arrivals logged while the devices first appeared are not counted
    // below.
    kxtest::cCapturedLog::Get().Reset();
    const auto departures = [this] { return Sim().Control([](kxsim::cSimDevice& d) { return d.Departures(); }); };
    // Departures are counted over the device's life, so the test compares with the count before
    // the open.
    const std::uint64_t before = departures();
    std::uint32_t id = 0;
    ASSERT_EQ(Open("RAXO #000123", &id).status, STATUS_NOERROR) << LastError();
    // One departure for the reset into the bootloader, one for the board's restart after the
    // bootloader was written.
    EXPECT_EQ(departures() - before, 2u);
    const sSimBoardSlot main = Sim().Control([](kxsim::cSimDevice& d) { return d.Board(0); });
    EXPECT_EQ(main.bootloader.crc, kx::firmware::kCarriedBootloaderCrc);
    EXPECT_EQ(main.firmware.crc, kx::firmware::kCarriedFirmwareCrc);
    EXPECT_EQ(main.status, kx::vexa::BOARDSTATUS_FIRMWARE);
#if defined(_WIN32)
    const std::string log = kxtest::cCapturedLog::Get().Text();
    const std::string arrival = "   Device 'USB\\VID_3A7C&PID_0432\\SIMRAXO010001230' arrived (WM_DEVICECHANGE)\n";
    std::size_t seen = 0;
    // Counts the matches by searching again from one character past the last one. Two departures
    // must give two arrivals.
    for (std::size_t at = log.find(arrival); at != std::string::npos; at = log.find(arrival, at + 1)) ++seen;
    EXPECT_EQ(seen, 2u) << log;
    // The log has a second wording for a device noticed by its announcement. Neither return may
    // have been noticed that way.
    EXPECT_EQ(log.find("arrived (announced again)"), std::string::npos);
#endif
    EXPECT_EQ(PassThruClose(id), STATUS_NOERROR);
    ExpectNothingLeft();
}

// Every refusal of PassThruOpen, each from a device set that provokes it,
// and afterwards nothing of the call is left.
TEST_F(OpenClose, EveryFailureLeavesNothingBehind) {
    using kxsim::eFaultAction;
    // One row is one refused open: the devices attached, the arguments of the call, and the exact
    // status and error text expected. Several rows share ERR_DEVICE_NOT_CONNECTED, so the text is
    // what tells them apart.
    struct Case {
        const char* what;
        std::vector<sDeviceConfig> devices;
        const char* name;
        bool nullDeviceId;
        bool openFirst;  // the device is open already when the call is made
        std::int32_t status;
        std::string text;
    };
    sDeviceConfig noPower = Healthy();
    noPower.vehiclePower = false;
    // Every attempt to write the board is refused, so the device still needs its update when the
    // library has tried. The device's own text, locked, does not appear in the expected message.
    sDeviceConfig updateFails = Outdated();
    updateFails.faults.push_back(Fault(kx::vexa::cReflashBoard, eFaultAction::Answer, kx::vexa::eFailed, "locked"));
    // The next two devices refuse the same command with different codes. eFailed comes back as a
    // generic firmware error that quotes the device's text, while eVbattLoss has a message of its
    // own.
    sDeviceConfig openRefused = Healthy();
    openRefused.faults.push_back(Fault(kx::vexa::cOpenDevice, eFaultAction::Answer, kx::vexa::eFailed, "refused"));
    sDeviceConfig noVoltage = Healthy();
    noVoltage.faults.push_back(Fault(kx::vexa::cOpenDevice, eFaultAction::Answer, kx::vexa::eVbattLoss));
    // Here the device gives no answer at all: the link goes while the open request is under way,
    // and the caller must get the disconnect error.
    sDeviceConfig linkDrops = Healthy();
    linkDrops.faults.push_back(Fault(kx::vexa::cOpenDevice, eFaultAction::DropLink));
    const Case cases[] = {
        {"pDeviceID null", {Healthy()}, "RAXO #000123", true, false, ERR_NULL_PARAMETER,
         "Parameter pDeviceID cannot be NULL"},
        {"letters only", {Healthy()}, "Kestrix", false, false, ERR_DEVICE_NOT_CONNECTED,
         "Specified szName 'Kestrix' is not valid"},
        {"the number 0", {Healthy()}, "0", false, false, ERR_DEVICE_NOT_CONNECTED, "Specified szName '0' is not valid"},
        {"well formed, not attached", {Healthy()}, "RAXO #000999", false, false, ERR_DEVICE_NOT_CONNECTED,
         "Specified szName 'RAXO #000999' is valid but isn't connected to the PC"},
        {"no name, no device", {}, nullptr, false, false, ERR_DEVICE_NOT_CONNECTED,
         "No Kestrix's detected. Please connect one and retry."},
        {"no name, two devices", {Healthy(kSerial123), Healthy(kSerial456)}, nullptr, false, false,
         ERR_DEVICE_NOT_CONNECTED, "Multiple Kestrix's detected. Please specify one and try again."},
        {"opened twice", {Healthy()}, "RAXO #000123", false, true, ERR_DEVICE_IN_USE,
         "'RAXO #000123 (in use)' is valid but in-use. Close the other software."},
        {"no vehicle power", {noPower}, "RAXO #000123", false, false, ERR_DEVICE_NOT_CONNECTED,
         "'RAXO #000123' is valid but the vehicle cable isn't connected."},
        {"update still needed", {updateFails}, "RAXO #000123", false, false, ERR_DEVICE_NOT_CONNECTED,
         "'RAXO #000123' is valid but needs a firmware update. Run VideziRav."},
        {"open refused by the device", {openRefused}, "RAXO #000123", false, false, ERR_FAILED,
         "Firmware error 7:eFailed 'refused'"},
        {"no voltage on the vehicle connector", {noVoltage}, "RAXO #000123", false, false, ERR_FAILED,
         "No voltage on vehicle connector, connect cable or check circuit"},
        {"link lost during open", {linkDrops}, nullptr, false, false, ERR_DEVICE_NOT_CONNECTED,
         "Device not connected or connection broken"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(Start(c.devices));
        std::uint32_t first = 0;
        if (c.openFirst) ASSERT_EQ(Open(c.name, &first).status, STATUS_NOERROR) << LastError();
        // A recognisable value in place of 0: if it is still there after the call, the failed open
        // did not write to the caller's DeviceID.
        std::uint32_t id = 0xDEADBEEF;
        const sResult r = Open(c.name, c.nullDeviceId ? nullptr : &id);
        EXPECT_EQ(r.status, c.status) << r;
        EXPECT_EQ(r.text, c.text);
        EXPECT_EQ(id, 0xDEADBEEFu);
        // In the row that opens twice, the first open must survive the failure of the second, so
        // one device is expected in the table and is closed afterwards.
        ExpectNothingLeft(c.openFirst ? 1 : 0);
        if (c.openFirst) {
            EXPECT_EQ(PassThruClose(first), STATUS_NOERROR);
            ExpectNothingLeft();
        }
        // The device is free: healthy again, it opens.
        if (!c.devices.empty() && c.devices.size() == 1) {
            // Replaces the faulty device by a healthy one. Limited to rows with exactly one
            // device, because the null name used below is refused when none or several are
            // attached.
            ASSERT_NO_FATAL_FAILURE(Start({Healthy()}));
            ASSERT_EQ(Open(nullptr, &id).status, STATUS_NOERROR) << LastError();
            EXPECT_EQ(PassThruClose(id), STATUS_NOERROR);
        }
    }
    // An ID that was not handed out is refused, with the number quoted in decimal in the text.
    EXPECT_EQ(PassThruClose(12345), ERR_INVALID_DEVICE_ID);
    EXPECT_EQ(LastError(), "DeviceID 12345 is invalid");
}

TEST_F(OpenClose, CloseRemovesTheDevicesChannelsOnly) {
    ASSERT_NO_FATAL_FAILURE(Start({Healthy(kSerial123), Healthy(kSerial456)}));
    std::uint32_t a = 0, b = 0;
    ASSERT_EQ(Open("123", &a).status, STATUS_NOERROR) << LastError();
    ASSERT_EQ(Open("456", &b).status, STATUS_NOERROR) << LastError();
    // Puts a channel into the library's table directly, without PassThruConnect. The session taken
    // from the device table is what ties the channel to its device, and so what the close has to
    // go by.
    auto add = [](std::uint32_t deviceId) {
        kx::sChannelSetup setup;  // CAN_PS: nothing is opened until its pins are set
        setup.session = kx::Library().Devices().get(deviceId);
        setup.protocolId = CAN_PS;
        setup.baudRate = 500000;
        auto channel = std::make_shared<kx::cHSCAN>(setup);
        // The table asks back for the new ID and passes along its own test for IDs in use, which
        // is handed on to NextId.
        return kx::Library().Channels().add(channel, [](const std::function<bool(std::uint32_t)>& inUse) {
            return kx::Library().NextId(inUse);
        });
    };
    // Two channels on the device that is closed and one on the other: the close must take both of
    // the first and spare the third.
    const std::uint32_t a1 = add(a), a2 = add(a), b1 = add(b);
    ASSERT_EQ(PassThruClose(a), STATUS_NOERROR);
    for (std::uint32_t channel : {a1, a2}) {
        EXPECT_EQ(PassThruDisconnect(channel), ERR_INVALID_CHANNEL_ID);
        EXPECT_EQ(LastError(), "ChannelID " + std::to_string(channel) + " is invalid");
    }
    EXPECT_TRUE(kx::Library().Channels().contains(b1));
    ASSERT_EQ(PassThruClose(b), STATUS_NOERROR);
    EXPECT_EQ(kx::Library().Channels().size(), 0u);
}

// A caller must be able to get rid of a DeviceID after the cable was pulled, so the close reports
// success whether the library already knew of the loss or meets it during the close.
TEST_F(OpenClose, ClosingADeviceWhoseLinkBrokeSucceeds) {
    ASSERT_NO_FATAL_FAILURE(Start({Healthy()}));
    for (bool noticed : {true, false}) {
        SCOPED_TRACE(noticed ? "the library saw the link go" : "the close finds out");
        std::uint32_t id = 0;
        ASSERT_EQ(Open(nullptr, &id).status, STATUS_NOERROR) << LastError();
        if (noticed) {
            Sim().Control([](kxsim::cSimDevice& d) { d.Unplug(); });
            char fw[80], dll[80], api[80];
            // The library notices the loss on its own time, so the call is repeated until it
            // fails; the next line then pins the error code.
            ASSERT_TRUE(kxtest::Eventually([&] { return PassThruReadVersion(id, fw, dll, api) != STATUS_NOERROR; }));
            EXPECT_EQ(PassThruReadVersion(id, fw, dll, api), ERR_DEVICE_NOT_CONNECTED);
        } else {
            // The link drops at the close request itself.
            Sim().Control([](kxsim::cSimDevice& d) { d.DropLinkAfterFrames(0); });
        }
        EXPECT_EQ(PassThruClose(id), STATUS_NOERROR);
        EXPECT_EQ(LastError(), "No error in PassThruClose()");
        EXPECT_EQ(kx::Library().Devices().size(), 0u);
        // Brings the device back and waits until it can be found again. Without this the second
        // round's open would have no device.
        Sim().Control([](kxsim::cSimDevice& d) { d.Replug(); });
        ASSERT_NO_FATAL_FAILURE(WaitAnnounced(0));
    }
}

TEST_F(OpenClose, ReadVersionTexts) {
    sDeviceConfig longSerial = Healthy(kSerial456);
    // Only the board's serial, which goes into the firmware text, is replaced. The device itself
    // keeps its own serial and still opens as 456.
    longSerial.boards[0].serial = std::string(70, 'S');
    ASSERT_NO_FATAL_FAILURE(Start({Healthy(kSerial123), longSerial}));
    char fw[80], dll[80], api[80];
    // The library's texts come before the DeviceID is looked at.
    std::memset(fw, 'x', sizeof fw);
    EXPECT_EQ(PassThruReadVersion(4242, fw, dll, api), ERR_INVALID_DEVICE_ID);
    EXPECT_EQ(std::string(dll), "RAXO J2534 Library v1.2.2.0");
    EXPECT_EQ(std::string(api), "04.04");
    EXPECT_EQ(fw[0], 'x');
    EXPECT_EQ(LastError(), "DeviceID 4242 is invalid");
    // The ID 4242 is invalid here too, yet the null parameter is what gets reported, so these two
    // pointers are checked before the DeviceID.
    EXPECT_EQ(PassThruReadVersion(4242, fw, nullptr, api), ERR_NULL_PARAMETER);
    EXPECT_EQ(LastError(), "Parameter pDllVersion cannot be NULL");
    EXPECT_EQ(PassThruReadVersion(4242, fw, dll, nullptr), ERR_NULL_PARAMETER);
    EXPECT_EQ(LastError(), "Parameter pApiVersion cannot be NULL");

    std::uint32_t a = 0, b = 0;
    ASSERT_EQ(Open("123", &a).status, STATUS_NOERROR) << LastError();
    ASSERT_EQ(Open("456", &b).status, STATUS_NOERROR) << LastError();
    EXPECT_EQ(PassThruReadVersion(a, nullptr, dll, api), ERR_NULL_PARAMETER);
    EXPECT_EQ(LastError(), "Parameter pFirmwareVersion cannot be NULL");
    EXPECT_EQ(FirmwareText(a), "RAXO FW:1.2.2.0 BL:1.1.8.0 SN: SIMRAXO010001230");
    // A firmware text too long for the buffer is cut to 79 characters.
    std::memset(fw, 'x', sizeof fw);
    ASSERT_EQ(PassThruReadVersion(b, fw, dll, api), STATUS_NOERROR) << LastError();
    // The fixed part up to the serial has 31 characters, so with 70 more the full text has 101.
    // Cut to 79, it keeps 48 of the letters.
    EXPECT_EQ(std::string(fw), ("RAXO FW:1.2.2.0 BL:1.1.8.0 SN: " + std::string(70, 'S')).substr(0, 79));
    // The buffer was filled with x beforehand, so a zero in its last place was written by the
    // call.
    EXPECT_EQ(fw[79], '\0');
}

TEST_F(OpenClose, VoltageReadingsAreRoundedToTenthsOfAVolt) {
    sDeviceConfig device = Healthy();
    // This is the device value behind READ_VBATT, in millivolts. 12350 lies exactly between 12300
    // and 12400, so the expected 12400 also fixes that a half is rounded up.
    device.values[3] = 12350;
    ASSERT_NO_FATAL_FAILURE(Start({device}));
    std::uint32_t id = 0;
    ASSERT_EQ(Open(nullptr, &id).status, STATUS_NOERROR) << LastError();
    std::uint32_t mv = 0;
    ASSERT_EQ(PassThruIoctl(id, READ_VBATT, nullptr, &mv), STATUS_NOERROR) << LastError();
    EXPECT_EQ(mv, 12400u);
    EXPECT_EQ(PassThruIoctl(id, READ_PROG_VOLTAGE, nullptr, &mv), STATUS_NOERROR) << LastError();
    // The reading takes no input, and a pointer given for it is refused rather than ignored.
    EXPECT_EQ(PassThruIoctl(id, READ_VBATT, &mv, &mv), ERR_FAILED);
    EXPECT_EQ(LastError(), "Parameter pInput must be NULL");
    EXPECT_EQ(PassThruIoctl(id, READ_VBATT, nullptr, nullptr), ERR_NULL_PARAMETER);
    EXPECT_EQ(LastError(), "Parameter pOutput cannot be NULL");
    EXPECT_EQ(PassThruIoctl(id + 1000, READ_VBATT, nullptr, &mv), ERR_INVALID_DEVICE_ID);
}
