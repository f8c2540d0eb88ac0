// Reset, bootloader mode and reflash: the sequence the library's update run
// drives, from the device's side.
#include "device/image_header.h"
#include "sim_harness.h"

namespace kxsimtest {
namespace {

using kxsim::eUsbState;

// The result is the header followed by body bytes. The header takes 108 bytes in these tests, so a
// body of 100 gives an image of 208. The default boardType 7 is accepted by the main board of the
// default model; pass another to get an image it refuses.
std::vector<std::uint8_t> Image(std::uint16_t kind, std::uint32_t version, std::uint32_t crc, std::size_t body,
                                std::uint16_t boardType = 7) {
    kxsim::sImageHeader h;
    h.kind = kind;
    h.boardType = boardType;
    h.version = version;
    h.crc = crc;
    h.name = kind == kxsim::kImageKindFirmware ? "RAXO Firmware" : "RAXO Bootloader";
    return kxsim::MakeImage(h, body);
}

// Boards are numbered from 1 in the requests but held from 0 in the answer, so boards[0] here is
// the board that Flash calls 1. The record is returned by value because the response it is read
// from is gone when the call ends.
sBoardWireRecord MainBoard(cModel& m) { return sBoardInfoResp::Read(m.Ask(kMainBoardAddress, sGetBoardInfo{}).Payload())->boards[0]; }

// The host closes its handle after the reset answer; the device leaves, and
// returns after the re-arrival delay.
void ResetAndReturn(cModel& m) {
    EXPECT_EQ(Retval(m.Ask(kMainBoardAddress, sResetBoard{})), eSuccess);
    EXPECT_EQ(m.device.UsbState(), eUsbState::Leaving);
    // Nothing more is answered while leaving.
    EXPECT_TRUE(m.Exchange(MakeRequest(kMainBoardAddress, m.NextMaj(), sEchoPacket{})).empty());
    // The close is what moves the device from Leaving to Absent here. Without it the device would
    // stay until its leave timeout.
    m.device.HostClosed();
    EXPECT_EQ(m.device.UsbState(), eUsbState::Absent);
    // Stopping one millisecond short and then adding it pins the delay exactly: still absent at
    // rearrivalMs - 1, present at rearrivalMs.
    m.AdvanceMs(m.device.Config().timing.rearrivalMs - 1);
    EXPECT_EQ(m.device.UsbState(), eUsbState::Absent);
    m.AdvanceMs(1);
    EXPECT_EQ(m.device.UsbState(), eUsbState::Present);
    // The handle is opened again so that callers can go straight on with requests to the returned
    // device.
    m.device.HostOpened();
}

// Writes one image as the library does: start with the header block, then
// continue with exactly the bytes the device asks for. Returns the number of
// continue frames.
std::size_t Flash(cModel& m, std::uint32_t boardIndex, const std::vector<std::uint8_t>& image) {
    sReflashStart start;
    start.boardIndex = boardIndex;
    start.totalSize = static_cast<std::uint32_t>(image.size());
    start.headerBlock = cByteSpan(image.data(), kxsim::kImageHeaderSize);
    const cWireFrame first = m.Ask(kMainBoardAddress, start);
    auto resp = sReflashResp::Read(first.Payload());
    EXPECT_EQ(resp->retval, eSuccess) << Describe(first);
    std::size_t offset = kxsim::kImageHeaderSize;
    std::size_t frames = 0;
    // The device sets the pace: nextLength is the size of the block it wants, and 0 means it has
    // all it needs. A refusal ends the loop too. With 2608 bytes and blocks of 1000 the offset
    // runs 108, 1108, 2108, 2608, which is three frames.
    while (resp && resp->retval == eSuccess && resp->nextLength != 0) {
        EXPECT_LE(resp->nextLength, sReflashContinue::kMaxBlock);
        EXPECT_LE(offset + resp->nextLength, image.size()) << "asked beyond the image";
        // EXPECT_LE records a failure but carries on, so this break is what keeps the next span
        // from reaching past the end of the image.
        if (offset + resp->nextLength > image.size()) break;
        sReflashContinue more;
        more.boardIndex = boardIndex;
        more.block = cByteSpan(image.data() + offset, resp->nextLength);
        const cWireFrame next = m.Ask(kMainBoardAddress, more);
        // The offset must advance before resp is overwritten below, since nextLength still
        // describes the block just sent.
        offset += resp->nextLength;
        ++frames;
        resp = sReflashResp::Read(next.Payload());
    }
    // Catches a device that stops asking too early, which the loop by itself would take for a
    // normal end.
    EXPECT_EQ(offset, image.size());
    return frames;
}

TEST(SimReflash, ResetLeavesAndReturnsInBootloaderUnderTheSameIdentity) {
    cModel m;
    EXPECT_EQ(Retval(m.Ask(kMainBoardAddress, sOpenDevice{})), eSuccess);
    // An open device and an open channel give the reset something to clear; both are checked to be
    // gone afterwards.
    EXPECT_EQ(Retval(m.Ask(cVexaAddress(1, 5), sOpenChannel{0, 500000})), eSuccess);
    sSetData nv;
    // The word is stored least significant byte first, so EF BE AD DE reads back as 0xDEADBEEF.
    const std::vector<std::uint8_t> word = {0xEF, 0xBE, 0xAD, 0xDE};
    nv.offset = 12;
    nv.data = cByteSpan(word);
    EXPECT_EQ(Retval(m.Ask(kMainBoardAddress, nv)), eSuccess);
    const std::string identity = m.device.InstanceId();

    ResetAndReturn(m);
    EXPECT_EQ(m.device.InstanceId(), identity);
    EXPECT_EQ(m.device.Departures(), 1u);
    EXPECT_EQ(MainBoard(m).status, BOARDSTATUS_BOOTLOADER);
    EXPECT_TRUE(m.device.Channels().empty());
    EXPECT_FALSE(m.device.DeviceOpen());
    // Non-volatile data survives; the bootloader reads it once the firmware runs.
    EXPECT_EQ(Retval(m.Ask(kMainBoardAddress, sJumpToFirmware{})), eSuccess);
    const cWireFrame back = m.Ask(kMainBoardAddress, sGetData{1, 12, 4});
    EXPECT_EQ(sGetDataResp::Read(back.Payload())->Word(), std::optional<std::uint32_t>(0xDEADBEEF));
}

TEST(SimReflash, AHostThatKeepsItsHandleIsLeftBehindAfterTheTimeout) {
    cModel m;
    // HostClosed is deliberately not called in this test, so the clock alone has to take the
    // device from Leaving to Absent. The re-arrival delay is then counted from that departure.
    EXPECT_EQ(Retval(m.Ask(kMainBoardAddress, sResetBoard{})), eSuccess);
    m.AdvanceMs(m.device.Config().timing.leaveTimeoutMs);
    EXPECT_EQ(m.device.UsbState(), eUsbState::Absent);
    m.AdvanceMs(m.device.Config().timing.rearrivalMs);
    EXPECT_EQ(m.device.UsbState(), eUsbState::Present);
}

// The update run of a device whose main board needs both images: reset into
// the bootloader, unprotect, write the bootloader (the device restarts by
// itself), write the firmware (it stays in the bootloader), start the firmware.
TEST(SimReflash, MainBoardUpdateTakesExactlyTheImagesAndReportsTheirHeaders) {
    kxsim::sDeviceConfig c = cModel::Healthy();
    // The old checksums and versions differ from those of the new images, so the later checks can
    // pass only if the board reports the headers just written.
    c.boards[0].bootloader = kxsim::sImageState{true, 0x11111111, 0x01010700};
    c.boards[0].firmware = kxsim::sImageState{true, 0x22222222, 0x01020100};
    c.timing.reflashBlock = 1000;
    cModel m(c);
    const auto bootloader = Image(kxsim::kImageKindBootloader, 0x01010800, 0xB0B0B0B0, 2500);
    const auto firmware = Image(kxsim::kImageKindFirmware, 0x01020200, 0xF0F0F0F0, 3000);

    // Written while the main board runs its firmware: refused.
    sReflashStart early;
    early.boardIndex = 1;
    early.totalSize = static_cast<std::uint32_t>(firmware.size());
    early.headerBlock = cByteSpan(firmware.data(), kxsim::kImageHeaderSize);
    EXPECT_EQ(Retval(m.Ask(kMainBoardAddress, early)), eReflashInvalidState);

    ResetAndReturn(m);
    // The bootloader is protected until unprotected with both guards.
    sReflashStart protectedStart = early;
    protectedStart.headerBlock = cByteSpan(bootloader.data(), kxsim::kImageHeaderSize);
    protectedStart.totalSize = static_cast<std::uint32_t>(bootloader.size());
    EXPECT_EQ(Retval(m.Ask(kMainBoardAddress, protectedStart)), eReflashInvalidState);
    // One guard is wrong in each of these two attempts, which shows that neither is enough alone.
    // The third call leaves both at their defaults and succeeds.
    EXPECT_EQ(Retval(m.Ask(kMainBoardAddress, sUnprotectBootloader{1, 0x12345678, kWriteGuard})), eFailed);
    EXPECT_EQ(Retval(m.Ask(kMainBoardAddress, sUnprotectBootloader{1, kUnprotectGuard, 0})), eFailed);
    EXPECT_EQ(Retval(m.Ask(kMainBoardAddress, sUnprotectBootloader{1})), eSuccess);

    EXPECT_EQ(Flash(m, 1, bootloader), 3u);  // 2500 bytes in blocks of 1000
    const kxsim::sReflashRecord* written = m.device.LastReflash(1, kxsim::kImageKindBootloader);
    ASSERT_NE(written, nullptr);
    EXPECT_TRUE(written->complete);
    // The device keeps the body without its header, so the comparison starts after the first 108
    // bytes.
    EXPECT_EQ(written->body, std::vector<std::uint8_t>(bootloader.begin() + 108, bootloader.end()));
    // A new main bootloader restarts the device without a reset command.
    EXPECT_EQ(m.device.UsbState(), eUsbState::Leaving);
    m.device.HostClosed();
    m.AdvanceMs(c.timing.rearrivalMs);
    ASSERT_EQ(m.device.UsbState(), eUsbState::Present);
    m.device.HostOpened();
    sBoardWireRecord b = MainBoard(m);
    EXPECT_EQ(b.status, BOARDSTATUS_BOOTLOADER);
    EXPECT_EQ(b.bootloaderValid, 1);
    EXPECT_EQ(b.bootloaderCrc, 0xB0B0B0B0u);
    EXPECT_EQ(b.bootloaderVersion, 0x01010800u);

    EXPECT_EQ(Flash(m, 1, firmware), 3u);
    EXPECT_EQ(m.device.UsbState(), eUsbState::Present);
    b = MainBoard(m);
    // Writing the firmware does not start it; the main board stays in the bootloader until the
    // jump below.
    EXPECT_EQ(b.status, BOARDSTATUS_BOOTLOADER);
    EXPECT_EQ(b.firmwareCrc, 0xF0F0F0F0u);
    EXPECT_EQ(b.firmwareVersion, 0x01020200u);
    EXPECT_EQ(m.device.LastReflash(1, kxsim::kImageKindFirmware)->body,
              std::vector<std::uint8_t>(firmware.begin() + 108, firmware.end()));
    EXPECT_EQ(Retval(m.Ask(kMainBoardAddress, sJumpToFirmware{})), eSuccess);
    EXPECT_EQ(MainBoard(m).status, BOARDSTATUS_FIRMWARE);
}

TEST(SimReflash, RefusesWhatDoesNotBelongOnTheBoard) {
    cModel m;
    ResetAndReturn(m);
    const auto firmware = Image(kxsim::kImageKindFirmware, 0x01020200, 0xF0F0F0F0, 100);
    const auto wrongType = Image(kxsim::kImageKindFirmware, 0x01020200, 0xF0F0F0F0, 100, 3);
    // The valid total is 208, 108 of header and 100 of body. The rows vary the board, the image,
    // the header length or the total, and the expected code tells which check refused the start.
    struct sCase {
        const char* what;
        std::uint32_t board;
        const std::vector<std::uint8_t>* image;
        std::size_t headerBytes;
        std::uint32_t total;
        std::uint32_t retval;
    } cases[] = {
        {"no board 3", 3, &firmware, 108, 208, eReflashNoBoard},
        {"board index 0", 0, &firmware, 108, 208, eReflashNoBoard},
        {"built for another board type", 1, &wrongType, 108, 208, eReflashWrongBoardType},
        {"header block cut short", 1, &firmware, 100, 208, eReflashInvalidImage},
        {"total smaller than the header", 1, &firmware, 108, 50, eReflashInvalidParameter},
        {nullptr, 0, nullptr, 0, 0, 0},
    };
    for (const sCase* c = cases; c->what; ++c) {
        SCOPED_TRACE(c->what);
        sReflashStart s;
        s.boardIndex = c->board;
        s.totalSize = c->total;
        s.headerBlock = cByteSpan(c->image->data(), c->headerBytes);
        EXPECT_EQ(Retval(m.Ask(kMainBoardAddress, s)), c->retval);
    }
    // A continue without a start, a wrong guard, a block of another length.
    sReflashContinue orphan;
    orphan.boardIndex = 1;
    orphan.block = cByteSpan(firmware.data() + 108, 10);
    // This also shows that none of the refused starts above left a write open.
    EXPECT_EQ(Retval(m.Ask(kMainBoardAddress, orphan)), eReflashInvalidState);
    sReflashStart s;
    s.boardIndex = 1;
    s.totalSize = static_cast<std::uint32_t>(firmware.size());
    s.headerBlock = cByteSpan(firmware.data(), 108);
    // 208 bytes in total less the 108 of the header leave 100, which fit in one block.
    EXPECT_EQ(sReflashResp::Read(m.Ask(kMainBoardAddress, s).Payload())->nextLength, 100u);
    // While it is being written the firmware no longer counts as valid.
    EXPECT_EQ(MainBoard(m).firmwareValid, 0);
    sReflashContinue guarded = orphan;
    guarded.block = cByteSpan(firmware.data() + 108, 100);
    guarded.guard = 0;
    // A wrong guard is refused without ending the write: the next request still gets a complaint
    // about its length, not about the state.
    EXPECT_EQ(Retval(m.Ask(kMainBoardAddress, guarded)), eFailed);
    // The orphan carries 10 bytes where 100 were asked for.
    EXPECT_EQ(Retval(m.Ask(kMainBoardAddress, orphan)), eReflashInvalidParameter);
    // That abandoned the write: the board needs an update now.
    EXPECT_EQ(Retval(m.Ask(kMainBoardAddress, guarded)), eReflashInvalidState);
    // The interrupted write left no valid firmware to start.
    EXPECT_EQ(Retval(m.Ask(kMainBoardAddress, sJumpToFirmware{})), eReflashInvalidState);
}

TEST(SimReflash, AnImageOfOnlyAHeaderNeedsNoContinue) {
    cModel m;
    ResetAndReturn(m);
    const auto image = Image(kxsim::kImageKindFirmware, 0x01020300, 0xCAFEF00D, 0);
    // The answer to the start already has nextLength 0, so the loop in Flash never runs. The
    // checksum below shows that the start alone completed the write.
    EXPECT_EQ(Flash(m, 1, image), 0u);
    EXPECT_EQ(MainBoard(m).firmwareCrc, 0xCAFEF00Du);
}

// Images for another board go through the main board's firmware.
TEST(SimReflash, OtherBoardsAreWrittenWhileTheMainBoardRunsItsFirmware) {
    kxsim::sDeviceConfig c = cModel::Healthy();
    c.boards[1].type = BOARDTYPE_ALDER;
    c.boards[1].status = BOARDSTATUS_BOOTLOADER;
    c.boards[1].bootloader = kxsim::sImageState{true, 1, 0x01010800};
    c.timing.reflashBlock = 6116;
    cModel m(c);
    // The board type must match the one configured for the second board, as the default 7 is meant
    // for the main board.
    const auto firmware = Image(kxsim::kImageKindFirmware, 0x01020200, 0xABCDEF01, 20000, BOARDTYPE_ALDER);
    EXPECT_EQ(Flash(m, 2, firmware), 4u);  // 6116 * 3 + 1652
    const auto info = sBoardInfoResp::Read(m.Ask(kMainBoardAddress, sGetBoardInfo{}).Payload());
    // Unlike the main board, this one is running its firmware after the write without a jump
    // request, and the device does not leave the bus.
    EXPECT_EQ(info->boards[1].status, BOARDSTATUS_FIRMWARE);
    EXPECT_EQ(info->boards[1].firmwareCrc, 0xABCDEF01u);
    EXPECT_EQ(m.device.UsbState(), eUsbState::Present);

    ResetAndReturn(m);
    sReflashStart s;
    s.boardIndex = 2;
    s.totalSize = static_cast<std::uint32_t>(firmware.size());
    s.headerBlock = cByteSpan(firmware.data(), 108);
    // The rule is the reverse of the main board's own: with the main board in its bootloader,
    // board 2 cannot be written, though the same image was accepted before the reset.
    EXPECT_EQ(Retval(m.Ask(kMainBoardAddress, s)), eReflashInvalidState);
}

}  // namespace
}  // namespace kxsimtest
