// Device commands through the session against the simulated device in
// process: the exact request of each command, its result, the device's
// refusals and the errors they become, and responses too short to carry
// their value.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "captured_log.h"
#include "errors.h"
#include "firmware/carried_images.h"
#include "hex_bytes.h"
#include "session_rig.h"
#include "sim_rig.h"

using namespace kx;
using namespace kx::vexa;
using namespace kxtest;

namespace {

// Calls the session's command methods on a simulated device and compares the frame that went out
// with what came back. SimRig supplies the session and the device; tests prepare the device
// through rig.Device, usually with a fault rule that replaces, cuts short or withholds the next
// answer, and then call a method through rig.S(). Attempt turns a thrown error into an Outcome
// whose status and text can be compared. A rule has to be added before the call it is meant for.
// After a failed command the tests also check that the connection is not marked as broken.
constexpr auto kInProcess = eRig::InProcess;

// The healthy simulated device with the device value and string the cases read.
kxsim::sDeviceConfig Device() {
    kxsim::sDeviceConfig config = SimRig::Healthy();
    config.values[0x2F] = 13800;
    config.strings[3] = "RAXO 1.2.2";
    return config;
}

// A rule that answers the next `command` with `retval` and, when given, `text`.
kxsim::sFaultRule Answer(std::uint16_t command, std::uint32_t retval, std::optional<std::string> text) {
    kxsim::sFaultRule rule = Rule(command, kxsim::eFaultAction::Answer);
    rule.retval = retval;
    rule.text = std::move(text);
    return rule;
}

// `length` is the size of the whole response frame with its 20-byte header, so 26 leaves six bytes
// of payload.
kxsim::sFaultRule ShortAnswer(std::uint16_t command, std::uint32_t length) {
    kxsim::sFaultRule rule = Rule(command, kxsim::eFaultAction::Short);
    rule.length = length;
    return rule;
}

}  // namespace

TEST(DeviceCommands, EachCommandSendsItsExactRequestAndReadsItsAnswer) {
    SimRig rig(kInProcess, {}, Device());
    // The lambdas below write their results here by reference. `value` serves two cases, so the
    // loop checks it in the same pass that filled it.
    std::uint32_t value = 0;
    std::wstring text;
    tBoardRecords records{};

    // `payload` is the expected request body as hex text; an empty string means that the command
    // carries none.
    struct Case {
        const char* name;
        std::function<void(cPassThruState&)> call;
        cVexaAddress dest;
        std::uint16_t command;
        const char* payload;
    };
    // Payload numbers are 32-bit and low byte first: 500000 is 0x0007A120, sent as 20 a1 07 00. A
    // non-volatile id becomes a byte offset of four per slot: 0xC00A is slot 10, offset 40 or
    // 0x28, and 0xC001 gives 4. The order counts, as "get nv" reads back what "set nv" stored. A
    // programming value travels as an ordinary set value command for parameter 1.
    const Case cases[] = {
        {"start firmware", [](cPassThruState& s) { s.StartFirmware(); }, kMainBoardAddress, cJumpToFirmware, ""},
        {"open device", [](cPassThruState& s) { s.OpenDevice(); }, kMainBoardAddress, cOpenDevice, ""},
        {"close device", [](cPassThruState& s) { s.CloseDevice(); }, kMainBoardAddress, cCloseDevice, ""},
        {"echo", [](cPassThruState& s) { s.Echo(); }, kMainBoardAddress, cEchoPacket, ""},
        {"get board info", [](cPassThruState& s) { s.GetBoardInfo(); }, kMainBoardAddress, cGetBoardInfo, ""},
        {"read board records", [&](cPassThruState& s) { s.ReadBoardRecords(records); }, kMainBoardAddress,
         cGetBoardInfo, ""},
        {"pin control", [](cPassThruState& s) { s.PinControl(cVexaAddress(0x01, 0x05), true, 6, 14); },
         cVexaAddress(0x01, 0x05), cSetPin, "01 00 00 00 06 00 00 00 0e 00 00 00"},
        {"pin release", [](cPassThruState& s) { s.PinControl(cVexaAddress(0x02, 0x03), false, 7, 0); },
         cVexaAddress(0x02, 0x03), cSetPin, "00 00 00 00 07 00 00 00 00 00 00 00"},
        {"get value", [&](cPassThruState& s) { value = s.GetDeviceValue(kMainBoardAddress, 0x2F); }, kMainBoardAddress,
         cGetValue, "2f 00 00 00"},
        {"set value", [](cPassThruState& s) { s.SetDeviceValue(cVexaAddress(0x01, 0x05), 4, 500000); },
         cVexaAddress(0x01, 0x05), cSetValue, "04 00 00 00 20 a1 07 00"},
        {"set programming value", [](cPassThruState& s) { s.SetProgrammingValue(kMainBoardAddress, 12000); },
         kMainBoardAddress, cSetValue, "01 00 00 00 e0 2e 00 00"},
        {"get string", [&](cPassThruState& s) { text = s.GetString(kMainBoardAddress, 3); }, kMainBoardAddress,
         cGetString, "03 00 00 00"},
        {"set nv", [](cPassThruState& s) { s.SetNonVolatileValue(0xC00A, 0x11223344); }, kMainBoardAddress, cSetData,
         "01 00 00 00 28 00 00 00 04 00 00 00 e1 a9 43 57 44 33 22 11"},
        {"get nv", [&](cPassThruState& s) { value = s.GetNonVolatileValue(0xC00A); }, kMainBoardAddress, cGetData,
         "01 00 00 00 28 00 00 00 04 00 00 00"},
        {"get first nv", [&](cPassThruState& s) { s.GetNonVolatileValue(0xC001); }, kMainBoardAddress, cGetData,
         "01 00 00 00 04 00 00 00 04 00 00 00"},
        // Last: the device leaves the bus once it has answered.
        {"reset board", [](cPassThruState& s) { s.ResetBoard(); }, kMainBoardAddress, cResetBoard, ""},
    };
    // No channel is open at the resources the pin and value cases address:
    // the device is told to accept them as it would with one open.
    rig.Device([](kxsim::cSimDevice& d) {
        for (auto [command, dest] :
             {std::pair{cSetPin, cVexaAddress(0x01, 0x05)}, std::pair{cSetPin, cVexaAddress(0x02, 0x03)},
              std::pair{cSetValue, cVexaAddress(0x01, 0x05)}}) {
            // Each rule is bound to one address. The "set programming value" case sends the same
            // command to the main board and must still be handled by the device itself.
            kxsim::sFaultRule accept = Answer(command, eSuccess, std::nullopt);
            accept.dest = dest;
            d.AddFault(accept);
        }
    });
    std::size_t sent = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Outcome o = Attempt([&] { c.call(rig.S()); });
        EXPECT_FALSE(o.failed) << o.text;
        // Exactly one more request per call rules out retries and extra commands. It is an ASSERT
        // because LastRequest below would otherwise belong to another command.
        ASSERT_EQ(rig.RequestCount(), ++sent);
        cWireFrame request = rig.LastRequest();
        sFrameHeader h = request.Header();
        EXPECT_EQ(h.dest, c.dest);
        EXPECT_EQ(h.src, kHostAddress);
        EXPECT_EQ(h.command, c.command);
        // The number itself is not fixed; a request only has to carry a majTid other than 0.
        EXPECT_NE(h.majTid, 0);
        EXPECT_EQ(h.minTid, 0);
        // Passing both sides through ToHex evens out the spelling of the table and makes a
        // mismatch readable.
        EXPECT_EQ(ToHex(request.Payload().All().ToVector()), ToHex(HexBytes(c.payload)));
        const std::string name = c.name;
        if (name == "get value") {
            EXPECT_EQ(value, 13800u);
        }
        if (name == "get string") {
            EXPECT_EQ(text, L"RAXO 1.2.2");
        }
        if (name == "get nv") {
            EXPECT_EQ(value, 0x11223344u);
        }
        // The same command as "get board info", sent by a method that hands the records to the
        // caller, so the decoding is checked here.
        if (name == "read board records") {
            EXPECT_EQ(records[0].type, BOARDTYPE_RAXO);
            EXPECT_EQ(records[0].firmwareVersion, 0x01020200u);
            EXPECT_EQ(records[0].firmwareCrc, kx::firmware::kCarriedFirmwareCrc);
            EXPECT_EQ(records[0].bootloaderCrc, kx::firmware::kCarriedBootloaderCrc);
            EXPECT_TRUE(records[0].firmwareValid);
            EXPECT_TRUE(records[0].bootloaderValid);
        }
    }
    // A successful reset leaves the session not connected, the second reason why that case has to
    // be last.
    EXPECT_EQ(rig.S().ConnectionStatus(), eConnectionStatus::DEVICE_NOT_CONNECTED);
}

TEST(DeviceCommands, RefusalsBecomeTheCommandsErrors) {
    // `deviceText` separates an answer without text from one with an empty text. `status` and
    // `text` count only when `fails` is set.
    struct Case {
        const char* name;
        std::uint16_t command;
        std::uint32_t retval;
        std::optional<std::string> deviceText;
        std::function<void(cPassThruState&)> call;
        bool fails;
        std::int32_t status;
        const char* text;
    };
    // The error text quotes the device's own text when there is any, as in 'Board 2 missing'; with
    // none or an empty one it names the wait, as in 'Waiting for Open response'. Some codes get a
    // sentence of their own, such as eVbattLoss on open or ePinConflict on a pin command. Three
    // refusals are no error: eFailed on start firmware, which means that it is already running,
    // and eFailed on echo and on reading the board records.
    const Case cases[] = {
        {"open refused with text", cOpenDevice, eFailed, std::string("Board 2 missing"),
         [](cPassThruState& s) { s.OpenDevice(); }, true, ERR_FAILED, "Firmware error 7:eFailed 'Board 2 missing'"},
        {"open refused without text", cOpenDevice, eFailed, std::nullopt, [](cPassThruState& s) { s.OpenDevice(); },
         true, ERR_FAILED, "Firmware error 7:eFailed 'Waiting for Open response'"},
        {"open refused with empty text", cOpenDevice, eFailed, std::string(""),
         [](cPassThruState& s) { s.OpenDevice(); }, true, ERR_FAILED,
         "Firmware error 7:eFailed 'Waiting for Open response'"},
        {"open without vehicle power", cOpenDevice, eVbattLoss, std::nullopt, [](cPassThruState& s) { s.OpenDevice(); },
         true, ERR_FAILED, "No voltage on vehicle connector, connect cable or check circuit"},
        {"start firmware already running", cJumpToFirmware, eFailed, std::nullopt,
         [](cPassThruState& s) { s.StartFirmware(); }, false, 0, ""},
        {"start firmware invalid", cJumpToFirmware, eInvalidMsg, std::nullopt,
         [](cPassThruState& s) { s.StartFirmware(); }, true, ERR_FAILED,
         "Firmware error 10:eInvalidMsg 'Waiting for start firmware response'"},
        {"reset refused", cResetBoard, eFailed, std::nullopt, [](cPassThruState& s) { s.ResetBoard(); }, true,
         ERR_FAILED, "Firmware error 7:eFailed 'Waiting for reset response'"},
        {"close refused", cCloseDevice, eDeviceInUse, std::string("busy"), [](cPassThruState& s) { s.CloseDevice(); },
         true, ERR_FAILED, "Firmware error 14:eDeviceInUse 'busy'"},
        {"board info refused", cGetBoardInfo, eFailed, std::nullopt, [](cPassThruState& s) { s.GetBoardInfo(); }, true,
         ERR_FAILED, "Firmware error 7:eFailed 'Waiting for Get Board Info response'"},
        {"board records ignore the code", cGetBoardInfo, eFailed, std::nullopt,
         [](cPassThruState& s) {
             // The records are thrown away; the case is only about the call not failing.
             tBoardRecords r{};
             s.ReadBoardRecords(r);
         },
         false, 0, ""},
        {"echo ignores the code", cEchoPacket, eFailed, std::nullopt, [](cPassThruState& s) { s.Echo(); }, false, 0,
         ""},
        {"pin in use", cSetPin, ePinConflict, std::nullopt,
         [](cPassThruState& s) { s.PinControl(cVexaAddress(0x01, 0x05), true, 6, 14); }, true, ERR_PIN_INVALID,
         "Pin 6, 14 in use by this device"},
        {"pin not supported", cSetPin, ePinNotSupported, std::nullopt,
         [](cPassThruState& s) { s.PinControl(cVexaAddress(0x01, 0x05), true, 3, 11); }, true, ERR_PIN_INVALID,
         "Pin 3, 11 not supported by this device"},
        {"pin other refusal", cSetPin, eFailed, std::nullopt,
         [](cPassThruState& s) { s.PinControl(cVexaAddress(0x01, 0x05), true, 3, 11); }, true, ERR_FAILED,
         "Firmware error 7:eFailed 'Waiting for pin control response'"},
        {"value not supported", cGetValue, eNotSupported, std::nullopt,
         [](cPassThruState& s) { s.GetDeviceValue(kMainBoardAddress, 0x2A); }, true, ERR_NOT_SUPPORTED,
         "Parameter 0x2a not supported by this device"},
        {"set value not supported", cSetValue, eNotSupported, std::nullopt,
         [](cPassThruState& s) { s.SetDeviceValue(kMainBoardAddress, 4, 1); }, true, ERR_NOT_SUPPORTED,
         "Firmware error 1:eNotSupported 'Waiting for set value response'"},
        {"programming value out of range", cSetValue, eInvalidIoctlValue, std::nullopt,
         [](cPassThruState& s) { s.SetProgrammingValue(kMainBoardAddress, 30000); }, true, ERR_INVALID_IOCTL_VALUE,
         "For Parameter 1, Value 30000 out of range"},
        {"string refused", cGetString, eFailed, std::string("no such string"),
         [](cPassThruState& s) { s.GetString(kMainBoardAddress, 9); }, true, ERR_FAILED,
         "Firmware error 7:eFailed 'no such string'"},
        {"nv read refused", cGetData, eFailed, std::nullopt, [](cPassThruState& s) { s.GetNonVolatileValue(0xC002); },
         true, ERR_FAILED, "Firmware error 7:eFailed 'Waiting for get nv response'"},
        {"nv write refused", cSetData, eFailed, std::nullopt,
         [](cPassThruState& s) { s.SetNonVolatileValue(0xC002, 1); }, true, ERR_FAILED,
         "Firmware error 7:eFailed 'Waiting for set nv response'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new rig for each case, because the reset at the end of the loop takes the device off
        // the bus.
        SimRig rig(kInProcess);
        // Added once the rig is up, so the rule meets the tested command and not one sent while
        // connecting.
        rig.Device([&](kxsim::cSimDevice& d) { d.AddFault(Answer(c.command, c.retval, c.deviceText)); });
        Outcome out = Attempt([&] { c.call(rig.S()); });
        EXPECT_EQ(out.failed, c.fails);
        if (c.fails) {
            EXPECT_EQ(out.status, c.status);
            EXPECT_EQ(out.text, c.text);
        }
        // A refusal is an answer: the session stays usable.
        EXPECT_NE(rig.S().ConnectionStatus(), eConnectionStatus::DEVICE_CONNECTION_BROKEN);
        // In the "reset refused" case the rule is spent by now, so this second reset is answered
        // normally.
        EXPECT_NO_THROW(rig.S().ResetBoard());
    }
}

TEST(DeviceCommands, NonVolatileIdsOutsideTheTenSlotsAreRefusedBeforeSending) {
    SimRig rig(kInProcess);
    // 0xC000 and 0xC00B lie just outside the valid 0xC001 to 0xC00A. 0x1C001 has a valid lower
    // half, so it is caught only if all 32 bits are compared.
    for (std::uint32_t id : {0xC000u, 0xC00Bu, 0u, 0x1C001u}) {
        SCOPED_TRACE(id);
        Outcome get = Attempt([&] { rig.S().GetNonVolatileValue(id); });
        Outcome set = Attempt([&] { rig.S().SetNonVolatileValue(id, 5); });
        // Reading and writing must refuse an id in the same way, with the parameter id error and
        // not the general ERR_FAILED.
        for (const Outcome& out : {get, set}) {
            EXPECT_TRUE(out.failed);
            EXPECT_EQ(out.status, ERR_INVALID_IOCTL_PARAM_ID);
            EXPECT_EQ(out.text.rfind("Invalid parameter ", 0), 0u) << out.text;
        }
    }
    // Counted after all eight calls: the id is checked before anything is sent.
    EXPECT_EQ(rig.RequestCount(), 0u);
}

TEST(DeviceCommands, ValueResponsesTooShortForTheirValueFail) {
    struct Case {
        const char* name;
        std::uint16_t command;
        std::uint32_t length;
        std::function<void(cPassThruState&)> call;
    };
    // After the 20-byte header a length of 24 leaves 4 payload bytes and 30 leaves 10; both
    // responses end before the value is complete.
    const Case cases[] = {
        {"value", cGetValue, 24, [](cPassThruState& s) { s.GetDeviceValue(kMainBoardAddress, 0x2F); }},
        {"nv", cGetData, 30, [](cPassThruState& s) { s.GetNonVolatileValue(0xC001); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimRig rig(kInProcess, {}, Device());
        rig.Device([&](kxsim::cSimDevice& d) { d.AddFault(ShortAnswer(c.command, c.length)); });
        Outcome out = Attempt([&] { c.call(rig.S()); });
        EXPECT_TRUE(out.failed);
        EXPECT_EQ(out.status, ERR_FAILED);
        // Only this part of the message is fixed, so the wording around it may change.
        EXPECT_NE(out.text.find("too short"), std::string::npos) << out.text;
        // A malformed answer fails its own command but does not count as a lost connection.
        EXPECT_NE(rig.S().ConnectionStatus(), eConnectionStatus::DEVICE_CONNECTION_BROKEN);
    }
}

TEST(DeviceCommands, StringResponseWithoutTextReadsAsEmpty) {
    kxsim::sDeviceConfig config = SimRig::Healthy();
    config.strings[3] = "RAXO";
    SimRig rig(kInProcess, {}, config);
    // Four payload bytes come before the text. So 20 has no payload at all, 24 ends where the text
    // would begin, and 26 carries two of the four characters, "RA". A cut string is returned as
    // far as it goes, not reported as an error.
    for (std::uint32_t length : {20u, 24u, 26u}) {
        rig.Device([&](kxsim::cSimDevice& d) { d.AddFault(ShortAnswer(cGetString, length)); });
        EXPECT_EQ(rig.S().GetString(kMainBoardAddress, 3), length == 26 ? L"RA" : L"") << length;
    }
}

TEST(DeviceCommands, BoardInformationFillsRecordsAndRebuildsResources) {
    SimRig rig(kInProcess);
    tBoardRecords records{};
    rig.S().ReadBoardRecords(records);
    for (std::size_t i = 0; i < records.size(); ++i) {
        // The record's place gives the board's address bit: record 0 is 0x01 and record 2 is 0x04.
        // The same bits form the board part of the resource addresses below.
        EXPECT_EQ(records[i].addressBit, 1u << i);
        if (i > 0) {
            EXPECT_EQ(records[i].type, BOARDTYPE_NONE);
        }
    }

    rig.Device([](kxsim::cSimDevice& d) {
        // Starts from a copy of the working board in slot 0, so only the type differs and the
        // other fields hold usable values.
        kxsim::sSimBoardSlot birch = d.Board(0);
        birch.type = BOARDTYPE_BIRCH;
        d.SetBoard(2, birch);
    });
    rig.S().GetBoardInfo();
    std::vector<sDeviceResource> resources = rig.S().Resources();
    // The board in slot 0 brings 16 resources and the BIRCH board in slot 2 brings 5. They are
    // listed in slot order, so index 16 is the first one of slot 2, with board address 0x04.
    ASSERT_EQ(resources.size(), 16u + 5u);
    EXPECT_EQ(resources.front().address, cVexaAddress(0x01, 5));
    EXPECT_EQ(resources[16].address, cVexaAddress(0x04, 5));
    EXPECT_EQ(resources.back().address, cVexaAddress(0x04, 24));

    // Every get board info replaces the list.
    rig.Device([](kxsim::cSimDevice& d) { d.SetBoard(2, kxsim::sSimBoardSlot{}); });
    rig.S().GetBoardInfo();
    // Appending to the old list would give 21 + 16 = 37 entries; 16 shows that the list is built
    // anew.
    EXPECT_EQ(rig.S().Resources().size(), 16u);
}

TEST(DeviceCommands, ShortBoardInformationReadsMissingBytesAsZero) {
    struct Case {
        std::uint32_t length;
        std::uint8_t firstType;
        std::uint32_t firstFirmware;
    };
    // Record i starts at frame offset 20 + 20 i; its firmware version is at
    // record offset 16. 38 bytes carry half of record 0's version.
    const Case cases[] = {{20, 0, 0},
                          {30, BOARDTYPE_RAXO, 0},
                          {38, BOARDTYPE_RAXO, 0x00000200},
                          {40, BOARDTYPE_RAXO, 0x01020200},
                          {41, BOARDTYPE_RAXO, 0x01020200},
                          {180, BOARDTYPE_RAXO, 0x01020200}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        kxsim::sDeviceConfig config = SimRig::Healthy();
        // Filling every slot with the same board means that a type of 0 can only come from bytes
        // that were cut off.
        for (auto& board : config.boards) board = config.boards[0];
        SimRig rig(kInProcess, {}, config);
        rig.Device([&](kxsim::cSimDevice& d) {
            kxsim::sFaultRule cut = ShortAnswer(cGetBoardInfo, c.length);
            // The rule has to stay in force, because both ReadBoardRecords and GetBoardInfo below
            // send the command.
            cut.count = -1;
            d.AddFault(cut);
        });
        tBoardRecords records{};
        rig.S().ReadBoardRecords(records);
        EXPECT_EQ(records[0].type, c.firstType);
        // The version lies at frame offsets 36 to 39, low byte first: 00 02 02 01. A length of 38
        // keeps 00 02 and reads as 0x00000200; 40 keeps all four bytes and reads as 0x01020200.
        EXPECT_EQ(records[0].firmwareVersion, c.firstFirmware);
        std::size_t present = 0;
        for (std::size_t i = 0; i < 8; ++i) {
            // One byte of a record is enough to carry its type. At 41 bytes record 1 starts at
            // offset 40 and counts as present, while at exactly 40 it does not. A length of 180 is
            // 20 + 8 x 20 and holds all eight.
            const bool sent = c.length > 20 + 20 * i;
            EXPECT_EQ(records[i].type, sent ? BOARDTYPE_RAXO : 0) << i;
            if (sent) ++present;
        }
        rig.S().GetBoardInfo();
        // A board cut off after its type still brings its full 16 resources: 41 bytes give 32, and
        // 20 bytes give none.
        EXPECT_EQ(rig.S().Resources().size(), 16u * present);
    }
}

TEST(DeviceCommands, EchoWithoutAnswerLogsAndCarriesOn) {
    // The log is shared by the whole process, so it is cleared to make sure that the line found
    // below comes from this echo.
    cCapturedLog::Get().Reset();
    // Unlike the other tests here this one passes ShortTimings(), as the echo has to wait for an
    // answer that does not come.
    SimRig rig(kInProcess, ShortTimings(), Device());
    rig.Device([](kxsim::cSimDevice& d) { d.AddFault(Rule(cEchoPacket, kxsim::eFaultAction::Withhold)); });
    // The missing answer is logged and swallowed, so the caller sees neither an error nor a broken
    // session.
    EXPECT_NO_THROW(rig.S().Echo());
    EXPECT_TRUE(cCapturedLog::Get().Has("   USB3.0 dropped first response?"));
    EXPECT_NE(rig.S().ConnectionStatus(), eConnectionStatus::DEVICE_CONNECTION_BROKEN);
    // The late echo answer does not disturb the next request.
    rig.Device([](kxsim::cSimDevice& d) { d.ReleaseWithheld(); });
    // If the late echo answer were taken for the answer to this request, 13800 would not come
    // back.
    EXPECT_EQ(rig.S().GetDeviceValue(kMainBoardAddress, 0x2F), 13800u);
}
