// The bootloader and firmware checks, the board image table and the flash
// set, over board records and a fixed environment.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "errors.h"
#include "firmware/checks.h"
#include "firmware/flash_set.h"
#include "firmware/image_access.h"
#include "j2534.h"
#include "wformat.h"

using namespace kx::firmware;
using kx::sBoardRecord;
using kx::tBoardRecords;
using kx::sBoardRecord;

namespace {

// Pins down how board records turn into verdicts and then into a list of images to write. Board
// builds a record, a fixed environment supplies the CRCs to compare with and the ignore switch,
// and BootloaderCheck and FirmwareCheck answer true when an image may stay. BuildFlashSet takes
// the same modes over a list of boards, and Items turns its result into one line of text that a
// case table can hold. The two CRCs here must equal those of the carried images, or the tests that
// read the real images fail.
constexpr std::uint32_t kFwCrc = 0x3C9E51A7;
constexpr std::uint32_t kBlCrc = 0x7B21D04E;

class cFixedEnvironment : public cCheckEnvironment {
public:
    explicit cFixedEnvironment(bool ignore) : m_ignore(ignore) {}
    bool IgnoreVersions() const override { return m_ignore; }
    // An id other than the firmware's gets the bootloader CRC, so a check that asks for the wrong
    // image sees a mismatch, not an error.
    std::uint32_t ImageCrc(std::uint32_t id) const override { return id == kFirmwareImageId ? kFwCrc : kBlCrc; }

private:
    bool m_ignore;
};
// Both objects live at namespace scope because the case tables keep plain pointers to them.
const cFixedEnvironment kHonour(false);
const cFixedEnvironment kIgnore(true);

sBoardRecord Board(std::uint8_t type, bool blValid, std::uint32_t blVersion, std::uint32_t blCrc, bool fwValid,
                       std::uint32_t fwCrc, std::uint8_t status = 1) {
    sBoardRecord r;
    r.type = type;
    r.status = status;
    r.bootloaderValid = blValid;
    r.bootloaderVersion = blVersion;
    r.bootloaderCrc = blCrc;
    r.firmwareValid = fwValid;
    r.firmwareCrc = fwCrc;
    // The same in each record, so firmware verdicts that differ between cases come from the CRC,
    // the valid flag, the mode or the environment.
    r.firmwareVersion = 0x01020200;
    return r;
}

// Runs f and returns the narrowed text of a library error, checking its status on the way. An
// exception of another type passes through and fails the test in the framework.
std::string ThrownText(const std::function<void()>& f) {
    try {
        f();
    } catch (const kx::vexaErrorBase& e) {
        EXPECT_EQ(e.Status(), ERR_FAILED);
        return kx::Narrow(e.TextString());
    }
    // No error has this text, so a call that returns quietly fails the caller's comparison and
    // shows why.
    return "(nothing thrown)";
}

}  // namespace

TEST(BoardImageTable, TwelveRowsWithTheBtBoardsNeedingANewerBootloader) {
    for (int type = 1; type <= 12; ++type) {
        const sBoardImageRow* row = FindBoardImageRow(static_cast<std::uint8_t>(type));
        // Stops the test on a missing row, since the lines below dereference it.
        ASSERT_NE(row, nullptr) << type;
        EXPECT_EQ(row->firmwareImageId, kFirmwareImageId);
        EXPECT_EQ(row->bootloaderImageId, kBootloaderImageId);
        EXPECT_EQ(row->minBootloaderVersion, type == 10 || type == 11 ? 0x01010C00u : 0x01010800u) << type;
    }
    // The neighbours of the range 1 to 12 and the largest value a type byte can hold.
    for (int type : {0, 13, 255}) EXPECT_EQ(FindBoardImageRow(static_cast<std::uint8_t>(type)), nullptr) << type;
}

TEST(FirmwareChecks, ModesVersionsCrcsAndIgnoreVersions) {
    struct sCase {
        const char* what;
        sBoardRecord record;
        std::uint32_t mode;
        const cCheckEnvironment* env;
        bool bootloader, firmware;
    };
    const std::uint32_t old = 0x01010700, min = 0x01010800, newer = 0x01020000;
    // Rows come in pairs that change one thing at a time. The old bootloader with the carried CRC
    // fails in mode 0, as 0x01010700 is below 0x01010800, but passes in mode 1, where the CRC
    // matches. The expected firmware result stays true in both, so the two checks must not
    // influence each other.
    const sCase cases[] = {
        {"current, mode 0", Board(7, true, min, kBlCrc, true, kFwCrc), 0, &kHonour, true, true},
        {"current, mode 1", Board(7, true, min, kBlCrc, true, kFwCrc), 1, &kHonour, true, true},
        // Mode 0 compares the bootloader's version, whatever its CRC.
        {"newer bootloader, other CRC, mode 0", Board(7, true, newer, 0x1111, true, kFwCrc), 0, &kHonour, true, true},
        {"old bootloader, carried CRC, mode 0", Board(7, true, old, kBlCrc, true, kFwCrc), 0, &kHonour, false, true},
        // Mode 1 compares the bootloader's CRC, whatever its version.
        {"newer bootloader, other CRC, mode 1", Board(7, true, newer, 0x1111, true, kFwCrc), 1, &kHonour, false, true},
        {"old bootloader, carried CRC, mode 1", Board(7, true, old, kBlCrc, true, kFwCrc), 1, &kHonour, true, true},
        // The firmware needs the carried image's CRC in both modes.
        {"other firmware, mode 0", Board(7, true, min, kBlCrc, true, 0x2222), 0, &kHonour, true, false},
        {"other firmware, mode 1", Board(7, true, min, kBlCrc, true, 0x2222), 1, &kHonour, true, false},
        {"invalid images, mode 0", Board(7, false, min, kBlCrc, false, kFwCrc), 0, &kHonour, false, false},
        {"invalid images, mode 1", Board(7, false, min, kBlCrc, false, kFwCrc), 1, &kHonour, false, false},
        // Board types 10 and 11 need 1.1.12.0.
        {"type 10 at 1.1.8.0", Board(10, true, min, kBlCrc, true, kFwCrc), 0, &kHonour, false, true},
        {"type 11 at 1.1.12.0", Board(11, true, 0x01010C00, 0x3333, true, kFwCrc), 0, &kHonour, true, true},
        // IgnoreVersions passes everything, even images that are not valid.
        {"ignore, mode 0", Board(7, false, old, 0, false, 0), 0, &kIgnore, true, true},
        {"ignore, mode 1", Board(7, false, old, 0, false, 0), 1, &kIgnore, true, true},
        // Any other mode passes.
        {"mode 2", Board(7, false, old, 0, false, 0), 2, &kHonour, true, true},
        {"mode 0xFFFFFFFF", Board(7, true, old, 0, true, 0), 0xFFFFFFFF, &kHonour, true, true},
    };
    for (const sCase& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(BootloaderCheck(c.mode, c.record, *c.env), c.bootloader);
        EXPECT_EQ(FirmwareCheck(c.mode, c.record, *c.env), c.firmware);
    }
}

TEST(BoardImageTable, TheCarriedImageOfEachBoardType) {
    for (std::uint8_t type : {1, 7, 12}) {
        // The flag selects the image: false gives the bootloader, true the firmware.
        const auto bl = CarriedImageHeader(type, false);
        const auto fw = CarriedImageHeader(type, true);
        ASSERT_TRUE(bl && fw);
        EXPECT_EQ(bl->crc, kBlCrc);
        EXPECT_EQ(bl->version, 0x01010800u);
        EXPECT_EQ(fw->crc, kFwCrc);
        EXPECT_EQ(fw->version, 0x01020200u);
    }
    EXPECT_FALSE(CarriedImageHeader(0, true));
    EXPECT_FALSE(CarriedImageHeader(13, false));
}

TEST(FirmwareChecks, ABoardTypeWithoutARowIsUnrecognizedInEveryMode) {
    for (std::uint32_t mode : {0u, 1u, 2u}) {
        // Apart from its type the record is current, and kIgnore and mode 2 would pass a known
        // board. The error therefore shows that the row is looked up before any of these shortcuts
        // applies.
        const sBoardRecord r = Board(13, true, 0x01010800, kBlCrc, true, kFwCrc);
        EXPECT_EQ(ThrownText([&] { BootloaderCheck(mode, r, kIgnore); }), "Unrecognized board type");
        EXPECT_EQ(ThrownText([&] { FirmwareCheck(mode, r, kIgnore); }), "Unrecognized board type");
    }
}

TEST(FirmwareChecks, TheSystemEnvironmentTakesTheCarriedImagesCrcs) {
    // The carried images are current by definition.
    const sBoardRecord r = Board(7, true, 0x01010800, kBlCrc, true, kFwCrc);
    EXPECT_EQ(SystemCheckEnvironment().ImageCrc(kFirmwareImageId), kFwCrc);
    EXPECT_EQ(SystemCheckEnvironment().ImageCrc(kBootloaderImageId), kBlCrc);
    // No environment is passed here. Mode 1 is used because it compares the bootloader by CRC, as
    // the firmware is compared in both modes.
    EXPECT_TRUE(BootloaderCheck(1, r));
    EXPECT_TRUE(FirmwareCheck(1, r));
}

namespace {
// Writes each item as the board bit in two hex digits and the kind, for example "04:bl 04:fw", in
// the set's own order. An empty set gives an empty string.
std::string Items(const cFlashSet& set) {
    std::string out;
    for (const sFlashItem& item : set) {
        if (!out.empty()) out += ' ';
        char text[32];
        std::snprintf(text, sizeof text, "%02x:%s", item.boardBit, item.kind == eFlashFirmware ? "fw" : "bl");
        out += text;
        // The text leaves out the image id, so its match with the kind is checked here.
        EXPECT_EQ(item.imageId, item.kind == eFlashFirmware ? kFirmwareImageId : kBootloaderImageId);
    }
    return out;
}
}  // namespace

TEST(FlashSet, OrderedByBoardWithTheBootloaderFirstAndNoDuplicates) {
    cFlashSet set;
    // Inserted out of order on purpose, firmware before bootloader and board 0x04 before 0x01, so
    // that the final order can come only from the set.
    EXPECT_TRUE(set.Insert({eFlashFirmware, 0x04, kFirmwareImageId}));
    EXPECT_TRUE(set.Insert({eFlashFirmware, 0x01, kFirmwareImageId}));
    EXPECT_TRUE(set.Insert({eFlashBootloader, 0x04, kBootloaderImageId}));
    EXPECT_TRUE(set.Insert({eFlashBootloader, 0x01, kBootloaderImageId}));
    EXPECT_TRUE(set.Insert({eFlashFirmware, 0x80, kFirmwareImageId}));
    // The same board and kind again leaves the first item.
    EXPECT_FALSE(set.Insert({eFlashFirmware, 0x04, 99}));
    EXPECT_EQ(Items(set), "01:bl 01:fw 04:bl 04:fw 80:fw");
}

TEST(FlashSet, BuiltFromTheBoardRecords) {
    const sBoardRecord current = Board(7, true, 0x01010800, kBlCrc, true, kFwCrc);
    // Due for its version alone: the CRC is the carried one, so mode 1 would keep this bootloader.
    const sBoardRecord oldBl = Board(7, true, 0x01010700, kBlCrc, true, kFwCrc);
    const sBoardRecord otherFw = Board(7, true, 0x01010800, kBlCrc, true, 0x2222);
    const sBoardRecord nothingValid = Board(7, false, 0, 0, false, 0);
    const sBoardRecord unknownInvalid = Board(13, false, 0, 0, false, 0);
    struct sCase {
        const char* what;
        tBoardRecords boards;
        std::uint32_t mode;
        const cCheckEnvironment* env;
        const char* items;
    };
    // A board's place in the list gives its bit: index 2 is 1 << 2 = 0x04 and index 7 is 0x80.
    // Empty records only fill places and yield no items. The ignore and mode 2 rows still write
    // nothingValid, although both checks pass such a record, so BuildFlashSet has to look at the
    // valid flags itself.
    const sCase cases[] = {
        {"all current", {current, current}, 0, &kHonour, ""},
        {"no boards", {}, 0, &kHonour, ""},
        {"main board due both", {nothingValid}, 0, &kHonour, "01:bl 01:fw"},
        {"old bootloader on board 3", {current, {}, oldBl}, 0, &kHonour, "04:bl"},
        {"other firmware on board 8", {current, {}, {}, {}, {}, {}, {}, otherFw}, 1, &kHonour, "80:fw"},
        // With IgnoreVersions only images that are not valid are written.
        {"ignore", {oldBl, nothingValid, otherFw}, 0, &kIgnore, "02:bl 02:fw"},
        {"mode 2", {oldBl, nothingValid, otherFw}, 2, &kHonour, "02:bl 02:fw"},
        // A type without a row and neither image valid is skipped.
        {"type 13, nothing valid", {current, unknownInvalid}, 0, &kHonour, ""},
    };
    for (const sCase& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Items(BuildFlashSet(c.mode, c.boards, *c.env)), c.items);
    }
}

TEST(FlashSet, ABoardOfUnknownTypeWithAValidImageFailsTheWholeSet) {
    // The first board alone would be due both images. The error on the second means that no
    // partial set comes back.
    const tBoardRecords withValidBl = {Board(7, false, 0, 0, false, 0), Board(13, true, 0, 0, false, 0)};
    const tBoardRecords withValidFw = {Board(13, false, 0, 0, true, 0)};
    EXPECT_EQ(ThrownText([&] { BuildFlashSet(0, withValidBl, kHonour); }), "Unrecognized board type");
    // One valid image of either kind is enough for the error, and ignoring versions does not
    // suppress it.
    EXPECT_EQ(ThrownText([&] { BuildFlashSet(1, withValidFw, kIgnore); }), "Unrecognized board type");
}

TEST(FlashSet, TotalSizeAddsTheImagesOfTheItems) {
    // Sizes are read from the images, so the test holds when an image changes length.
    const std::uint32_t fw = LoadBoardImage(kFirmwareImageId).size;
    const std::uint32_t bl = LoadBoardImage(kBootloaderImageId).size;
    cFlashSet set;
    EXPECT_EQ(TotalSize(set), 0u);
    set.Insert({eFlashBootloader, 0x01, kBootloaderImageId});
    set.Insert({eFlashFirmware, 0x01, kFirmwareImageId});
    set.Insert({eFlashFirmware, 0x02, kFirmwareImageId});
    // The firmware counts once for each board that gets it, not once for each distinct image.
    EXPECT_EQ(TotalSize(set), bl + 2 * fw);
}
