// Device-level commands of the simulated Kestrix, as conversations: each row
// is a request and the response it must bring; every response also obeys
// the common rules (response code, source, maj_tID, at least 20 bytes,
// within the host's buffer).
#include <functional>

#include "hex_bytes.h"
#include "sim_harness.h"

namespace kxsimtest {
namespace {

using kxtest::HexBytes;

// Runs conversations with a simulated device from tables: RunTable builds each row's request with
// a fresh maj number, sends it through the model and hands the response to the row's check. To
// makes the request builders, while Code, Value, Text, Data and Bytes make the checks, from a bare
// return code up to the whole frame. The rows of one table share one model, so the state left by a
// row (open channels, switched pins, written data) is what the next row meets, and their order is
// part of the test. Configuration changes go into an sDeviceConfig before the model is built from
// it.
struct sRow {
    const char* what;
    std::function<cWireFrame(std::uint16_t maj)> request;  // null: end of the table
    std::function<void(const cWireFrame& response)> check;
};

void RunTable(cModel& m, const std::vector<sRow>& rows) {
    for (const sRow& row : rows) {
        // An empty std::function ends the run, so a row without a request silently hides the rows
        // after it.
        if (!row.request) break;
        SCOPED_TRACE(row.what);
        // The number is drawn when the row runs, not when the table is built, which is why a row
        // holds a function and not a finished frame.
        const cWireFrame request = row.request(m.NextMaj());
        const cWireFrame response = m.Ask(request);
        row.check(response);
    }
}

// Captures address and payload by value, as the row outlives the expression that made it. A
// payload that is only a view, such as the span in sSetData, is copied as a view, so its bytes
// must be kept alive elsewhere; NvWrite does that.
template <class P>
std::function<cWireFrame(std::uint16_t)> To(cVexaAddress dest, P payload) {
    return [dest, payload](std::uint16_t maj) { return MakeRequest(dest, maj, payload); };
}

// Reads nothing but the return code, so it suits refusals and successes of any command, whatever
// payload would follow.
std::function<void(const cWireFrame&)> Code(std::uint32_t retval) {
    return [retval](const cWireFrame& r) { EXPECT_EQ(Retval(r), retval) << Describe(r); };
}

// Expects success as well as the number. For a refusal use Code.
std::function<void(const cWireFrame&)> Value(std::uint32_t value) {
    return [value](const cWireFrame& r) {
        const auto v = sGetValueResp::Read(r.Payload());
        // ASSERT leaves just this lambda, which keeps the next lines from reading an empty
        // optional; RunTable still goes on with the next row.
        ASSERT_TRUE(v.has_value()) << Describe(r);
        EXPECT_EQ(v->retval, eSuccess) << Describe(r);
        EXPECT_EQ(v->value, value) << Describe(r);
    };
}

std::function<void(const cWireFrame&)> Text(std::uint32_t retval, std::string text) {
    return [retval, text](const cWireFrame& r) {
        const auto s = sGetStringResp::Read(r.Payload());
        ASSERT_TRUE(s.has_value()) << Describe(r);
        EXPECT_EQ(s->retval, retval) << Describe(r);
        EXPECT_EQ(s->text, text) << Describe(r);
    };
}

// Compares the data as one 32-bit word, low byte first: the bytes 78 56 34 12 written by a row are
// read back as 0x12345678.
std::function<void(const cWireFrame&)> Data(std::uint32_t word) {
    return [word](const cWireFrame& r) {
        const auto d = sGetDataResp::Read(r.Payload());
        ASSERT_TRUE(d.has_value()) << Describe(r);
        EXPECT_EQ(d->retval, eSuccess) << Describe(r);
        // Compared as an optional, so an answer too short to hold a word fails the check instead
        // of being dereferenced.
        EXPECT_EQ(d->Word(), std::optional<std::uint32_t>(word)) << Describe(r);
    };
}

// Compares the entire frame including its maj number, so a row using this check depends on its
// position in the table.
std::function<void(const cWireFrame&)> Bytes(const std::string& hex) {
    return [hex](const cWireFrame& r) { EXPECT_EQ(r.Bytes(), HexBytes(hex)) << Describe(r); };
}

// Builds a write that passes the guard unless the caller gives another guard value, as the
// refused-write row does.
sSetData NvWrite(std::uint32_t offset, const std::vector<std::uint8_t>& bytes, std::uint32_t guard = kWriteGuard) {
    // A table is built completely before its first row is sent, so several writes are pending at
    // once and each needs its own buffer. When the outer vector grows, the inner vectors are moved
    // and keep their heap storage, so spans handed out earlier stay valid. The list is not emptied
    // during the run.
    static std::vector<std::vector<std::uint8_t>> keep;  // spans must outlive the rows
    keep.push_back(bytes);
    sSetData d;
    d.offset = offset;
    d.guard = guard;
    d.data = cByteSpan(keep.back());
    return d;
}

// The first part of an address is a board bit (0x01 for boards[0], 0x02 for boards[1]), the second
// the channel. Channels 128 and 129 stand for the voltage source and the ground switch, and take
// sSetPin as {on, pin, second pin} with the second pin 0.
const cVexaAddress kVoltage{0x01, 128};
const cVexaAddress kGround{0x01, 129};

TEST(SimDeviceCommands, HealthyDeviceAnswersEveryDeviceLevelCommand) {
    cModel m;
    // The first two rows spell out maj numbers 1 and 2, so a row put before them breaks their
    // bytes. Slots are four bytes wide: 0xC001 is at offset 4 and 0xC00A at 10 * 4 = 40. A read of
    // 4 at offset 62 ends at 66, past the area. A read of 8 at 0xFFFFFFFC would end at 4 in 32-bit
    // arithmetic, so a check of the wrapped sum alone would let it through. The voltages 4999 and
    // 20001 are refused, 12000 is accepted.
    RunTable(m, {
        // The wire bytes of the simplest answers, written out.
        {"echo", To(kMainBoardAddress, sEchoPacket{}),
         Bytes("00 00 | 01 00 | 00 81 | 01 00 | 00 00 | 00 00 | 00 00 00 00 | 00 00 00 00")},
        {"vehicle power", To(kMainBoardAddress, sGetValue{0x2F}),
         Bytes("00 00 | 01 00 | 0c 80 | 02 00 | 00 00 | 00 00 | 00 00 00 00 | 00 00 00 00 00 00 00 00 | 01 00 00 00")},
        {"board info", To(kMainBoardAddress, sGetBoardInfo{}),
         [](const cWireFrame& r) {
             // The record has a fixed size: all eight board slots are sent, the empty ones too.
             EXPECT_EQ(r.Size(), 180u);
             const auto info = sBoardInfoResp::Read(r.Payload());
             EXPECT_EQ(info->retval, eSuccess);
             const sBoardWireRecord& b = info->boards[0];
             EXPECT_EQ(b.type, BOARDTYPE_RAXO);
             EXPECT_EQ(b.status, BOARDSTATUS_FIRMWARE);
             EXPECT_EQ(b.bootloaderValid, 1);
             EXPECT_EQ(b.firmwareValid, 1);
             // Both checksums are compared with the constants of the firmware the simulator
             // carries, so they follow when that image changes.
             EXPECT_EQ(b.bootloaderCrc, kx::firmware::kCarriedBootloaderCrc);
             EXPECT_EQ(b.firmwareCrc, kx::firmware::kCarriedFirmwareCrc);
             // The two versions are also expected by the rows that read values 0x2A and 0x2B;
             // change them together.
             EXPECT_EQ(b.bootloaderVersion, 0x01010800u);
             EXPECT_EQ(b.firmwareVersion, 0x01020200u);
             // The healthy configuration fits one board, so each remaining slot must report that
             // it is empty.
             for (std::size_t i = 1; i < 8; ++i) EXPECT_EQ(info->boards[i].type, BOARDTYPE_NONE) << i;
         }},
        {"start firmware when running it", To(kMainBoardAddress, sJumpToFirmware{}), Code(eFailed)},
        {"open device", To(kMainBoardAddress, sOpenDevice{}), Code(eSuccess)},
        {"battery", To(kMainBoardAddress, sGetValue{0x03}), Value(12600)},
        {"bootloader version", To(kMainBoardAddress, sGetValue{0x2A}), Value(0x01010800)},
        {"firmware version", To(kMainBoardAddress, sGetValue{0x2B}), Value(0x01020200)},
        {"programming voltage off", To(kMainBoardAddress, sGetValue{0x02}), Value(0)},
        {"unknown value", To(kMainBoardAddress, sGetValue{0x99}), Code(eNotSupported)},
        {"programming voltage too low", To(kMainBoardAddress, sSetValue{1, 4999}), Code(eInvalidIoctlValue)},
        {"programming voltage too high", To(kMainBoardAddress, sSetValue{1, 20001}), Code(eInvalidIoctlValue)},
        {"programming voltage", To(kMainBoardAddress, sSetValue{1, 12000}), Code(eSuccess)},
        {"read-only value", To(kMainBoardAddress, sSetValue{0x2F, 0}), Code(eNotSupported)},
        {"serial", To(kMainBoardAddress, sGetString{0}), Text(eSuccess, "SIMRAXO010001230")},
        {"bluetooth text", To(kMainBoardAddress, sGetString{4}), Text(eSuccess, "BT: not fitted")},
        {"unknown string", To(kMainBoardAddress, sGetString{9}), Code(eNotSupported)},
        {"empty board slot", To(cVexaAddress(0x02, 0), sGetString{0}), Code(eNotSupported)},
        {"two board bits", To(cVexaAddress(0x03, 0), sGetValue{0x2F}), Code(eNotSupported)},
        {"nv slot 0xC001 starts at 0", To(kMainBoardAddress, sGetData{1, 4, 4}), Data(0)},
        {"nv write 0xC001", To(kMainBoardAddress, NvWrite(4, {0x78, 0x56, 0x34, 0x12})), Code(eSuccess)},
        {"nv write 0xC00A", To(kMainBoardAddress, NvWrite(40, {1, 2, 3, 4})), Code(eSuccess)},
        {"nv read 0xC001", To(kMainBoardAddress, sGetData{1, 4, 4}), Data(0x12345678)},
        {"nv read 0xC00A", To(kMainBoardAddress, sGetData{1, 40, 4}), Data(0x04030201)},
        {"nv write without the guard", To(kMainBoardAddress, NvWrite(8, {9, 9, 9, 9}, 0x12345678)), Code(eFailed)},
        {"nv unchanged by a refused write", To(kMainBoardAddress, sGetData{1, 8, 4}), Data(0)},
        {"nv past the area", To(kMainBoardAddress, sGetData{1, 62, 4}), Code(eInvalidValue)},
        {"nv offset wrapping", To(kMainBoardAddress, sGetData{1, 0xFFFFFFFC, 8}), Code(eInvalidValue)},
        {"nv other area", To(kMainBoardAddress, sGetData{2, 4, 4}), Code(eInvalidId)},
        {"close device", To(kMainBoardAddress, sCloseDevice{}), Code(eSuccess)},
        {nullptr, nullptr, nullptr},
    });
}

TEST(SimDeviceCommands, NoVehiclePowerReadsZeroAndRefusesOpen) {
    kxsim::sDeviceConfig c = cModel::Healthy();
    // Has to be set before the model is built; a running device is switched with SetVehiclePower
    // instead.
    c.vehiclePower = false;
    cModel m(c);
    RunTable(m, {
        {"vehicle power", To(kMainBoardAddress, sGetValue{0x2F}), Value(0)},
        {"battery", To(kMainBoardAddress, sGetValue{0x03}), Value(0)},
        {"open device", To(kMainBoardAddress, sOpenDevice{}),
         [](const cWireFrame& r) {
             EXPECT_EQ(Retval(r), eVbattLoss);
             // This refusal must carry a text besides its code, and the text must not push the
             // frame over 128 bytes.
             EXPECT_TRUE(ErrorTextOf(r.View()).has_value());
             EXPECT_LE(r.Size(), 128u);
         }},
        {nullptr, nullptr, nullptr},
    });
    // The earlier refusal leaves nothing behind: once power returns, the same device opens without
    // a restart.
    m.device.SetVehiclePower(true);
    EXPECT_EQ(Retval(m.Ask(kMainBoardAddress, sOpenDevice{})), eSuccess);
}

// Type 7 switches only pin 15 to ground and has no voltage source; type 1
// drives pin 12 and grounds pins 1, 9 and 15.
TEST(SimDeviceCommands, PinsAreRefusedWhereTheBoardCannotSwitchThem) {
    cModel m;
    // Opening the K-line channel claims no pins, so it succeeds while pin 15 is grounded; the
    // conflict appears when sSetPin asks for 7 and 15. A pair the channel cannot use gives
    // ePinNotSupported, a usable pin held by another user gives ePinConflict. Ownership then goes
    // round: ground lets go of 15, the K-line takes it, ground is refused, and closing the channel
    // gives it back.
    RunTable(m, {
        {"ground pin 15", To(kGround, sSetPin{1, 15, 0}), Code(eSuccess)},
        {"ground pin 12: not wired", To(kGround, sSetPin{1, 12, 0}), Code(ePinNotSupported)},
        {"no voltage source on type 7", To(kVoltage, sSetPin{1, 12, 0}), Code(eNotSupported)},
        {"K-line on 7 and 15 while 15 is grounded", To(cVexaAddress(0x01, 3), sOpenChannel{0, 10400}),
         Code(eSuccess)},
        {"K-line pins", To(cVexaAddress(0x01, 3), sSetPin{1, 7, 15}), Code(ePinConflict)},
        {"K-line on a pin pair it lacks", To(cVexaAddress(0x01, 3), sSetPin{1, 7, 14}), Code(ePinNotSupported)},
        {"ground released", To(kGround, sSetPin{0, 15, 0}), Code(eSuccess)},
        {"K-line pins now free", To(cVexaAddress(0x01, 3), sSetPin{1, 7, 15}), Code(eSuccess)},
        {"ground pin 15 now taken", To(kGround, sSetPin{1, 15, 0}), Code(ePinConflict)},
        {"closing the channel frees its pins", To(cVexaAddress(0x01, 3), sCloseChannel{}), Code(eSuccess)},
        {"ground pin 15 free again", To(kGround, sSetPin{1, 15, 0}), Code(eSuccess)},
        {nullptr, nullptr, nullptr},
    });

    kxsim::sDeviceConfig c = cModel::Healthy();
    // Only the type of the first slot changes, so the differing answers below come from the board
    // type alone.
    c.boards[0].type = BOARDTYPE_ALDER;
    cModel alder(c);
    // Setting the level drives nothing yet. Value 0x02 reads 18000 once pin 12 is switched on and
    // 0 after it is switched off. Pin 9 stays grounded and pin 12 is driven again when the device
    // is closed, and the last row shows that pin 9 can be taken anew.
    RunTable(alder, {
        {"voltage level", To(kMainBoardAddress, sSetValue{1, 18000}), Code(eSuccess)},
        {"voltage on pin 12", To(kVoltage, sSetPin{1, 12, 0}), Code(eSuccess)},
        {"voltage now driven", To(kMainBoardAddress, sGetValue{0x02}), Value(18000)},
        {"voltage on pin 13: not wired", To(kVoltage, sSetPin{1, 13, 0}), Code(ePinNotSupported)},
        {"ground pin 12: not wired", To(kGround, sSetPin{1, 12, 0}), Code(ePinNotSupported)},
        {"ground pin 9", To(kGround, sSetPin{1, 9, 0}), Code(eSuccess)},
        {"voltage off on pin 12", To(kVoltage, sSetPin{0, 12, 0}), Code(eSuccess)},
        {"voltage no longer driven", To(kMainBoardAddress, sGetValue{0x02}), Value(0)},
        {"through the main board as well", To(kMainBoardAddress, sSetPin{1, 12, 0}), Code(eSuccess)},
        {"close device releases every pin", To(kMainBoardAddress, sCloseDevice{}), Code(eSuccess)},
        {"ground pin 9 free after close", To(kGround, sSetPin{1, 9, 0}), Code(eSuccess)},
        {nullptr, nullptr, nullptr},
    });
}

TEST(SimDeviceCommands, BootloaderModeAnswersOnlyWhatABootloaderCan) {
    kxsim::sDeviceConfig c = cModel::Healthy();
    c.boards[0].status = BOARDSTATUS_BOOTLOADER;
    cModel m(c);
    // The refusals must come before the start-firmware row, because that row changes the mode for
    // the rest of the table: opening the device gives eNotSupported before it and eSuccess after
    // it. Serial and vehicle power are answered in both modes.
    RunTable(m, {
        {"echo", To(kMainBoardAddress, sEchoPacket{}), Code(eSuccess)},
        {"board info", To(kMainBoardAddress, sGetBoardInfo{}),
         [](const cWireFrame& r) {
             EXPECT_EQ(sBoardInfoResp::Read(r.Payload())->boards[0].status, BOARDSTATUS_BOOTLOADER);
         }},
        {"vehicle power", To(kMainBoardAddress, sGetValue{0x2F}), Value(1)},
        {"serial", To(kMainBoardAddress, sGetString{0}), Text(eSuccess, "SIMRAXO010001230")},
        {"other values", To(kMainBoardAddress, sGetValue{0x03}), Code(eNotSupported)},
        {"other strings", To(kMainBoardAddress, sGetString{4}), Code(eNotSupported)},
        {"open device", To(kMainBoardAddress, sOpenDevice{}), Code(eNotSupported)},
        {"nv", To(kMainBoardAddress, sGetData{1, 4, 4}), Code(eNotSupported)},
        {"channels", To(cVexaAddress(0x01, 5), sOpenChannel{0, 500000}), Code(eNotSupported)},
        {"start firmware", To(kMainBoardAddress, sJumpToFirmware{}), Code(eSuccess)},
        {"now in firmware", To(kMainBoardAddress, sGetBoardInfo{}),
         [](const cWireFrame& r) {
             // Asks the device again after the jump, since the success code alone would not prove
             // that the mode changed.
             EXPECT_EQ(sBoardInfoResp::Read(r.Payload())->boards[0].status, BOARDSTATUS_FIRMWARE);
         }},
        {"open device", To(kMainBoardAddress, sOpenDevice{}), Code(eSuccess)},
        {nullptr, nullptr, nullptr},
    });

    // The configuration still has the bootloader status from above, so the missing firmware is the
    // one difference. The same command thus has three outcomes: eFailed when firmware already
    // runs, eSuccess from the bootloader, and eReflashInvalidState with nothing valid to start.
    c.boards[0].firmware.valid = false;
    cModel bare(c);
    RunTable(bare, {
        {"no firmware to start", To(kMainBoardAddress, sJumpToFirmware{}), Code(eReflashInvalidState)},
        {nullptr, nullptr, nullptr},
    });
}

TEST(SimDeviceCommands, OtherBoardsAnswerTheirSerial) {
    kxsim::sDeviceConfig c = cModel::Healthy();
    // Index 1 is addressed by board bit 0x02. With the slot left empty, the same serial request
    // gets eNotSupported, as the first table shows.
    c.boards[1].type = BOARDTYPE_ALDER;
    c.boards[1].status = BOARDSTATUS_FIRMWARE;
    c.boards[1].serial = "ALDER00000000042";
    cModel m(c);
    RunTable(m, {
        {"board 2 serial", To(cVexaAddress(0x02, 0), sGetString{0}), Text(eSuccess, "ALDER00000000042")},
        {"board 2 has no values of its own", To(cVexaAddress(0x02, 0), sGetValue{0x2F}), Code(eNotSupported)},
        {"board 2 voltage source, pin 12", To(cVexaAddress(0x02, 128), sSetPin{1, 12, 0}), Code(eSuccess)},
        {nullptr, nullptr, nullptr},
    });
}

// A long error text is cut so the answer fits the host's 128-byte buffer;
// a string of the scenario likewise.
TEST(SimDeviceCommands, AnswersStayWithinTheHostBuffer) {
    kxsim::sDeviceConfig c = cModel::Healthy();
    // String 4 is the bluetooth text, replaced here by one far longer than an answer can hold.
    c.strings[4] = std::string(300, 'x');
    kxsim::sFaultRule rule;
    // Matches value requests alone, so the string request sent first neither triggers nor uses up
    // the rule.
    rule.command = cGetValue;
    rule.action = kxsim::eFaultAction::Answer;
    rule.retval = eFailed;
    rule.text = std::string(100, 'y');
    c.faults.push_back(rule);
    cModel m(c);
    const cWireFrame text = m.Ask(kMainBoardAddress, sGetString{4});
    // 103 characters plus 25 bytes for the rest of the frame make exactly 128.
    EXPECT_EQ(sGetStringResp::Read(text.Payload())->text, std::string(103, 'x'));
    const cWireFrame refused = m.Ask(kMainBoardAddress, sGetValue{3});
    EXPECT_EQ(Retval(refused), eFailed);
    // 100 characters still fit, so the injected text has to arrive whole.
    EXPECT_EQ(ErrorTextOf(refused.View()), std::optional<std::string>(std::string(100, 'y')));
}

}  // namespace
}  // namespace kxsimtest
