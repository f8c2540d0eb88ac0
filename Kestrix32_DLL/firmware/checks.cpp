/*
 * Decides whether a board's bootloader and firmware may stay as they are. Both checks look up the
 * board type's row in a fixed table, get the image's CRC and the ignore setting from the
 * environment, and then judge the record by the mode. The environment is passed in, so the rules
 * themselves depend only on their arguments.
 */
#include "firmware/checks.h"

#include "errors.h"
#include "firmware/image_access.h"
#include "platform/settings.h"

namespace kx::firmware {

namespace {

constexpr std::uint32_t kMinBootloader = 0x01010800;     // 1.1.8.0
constexpr std::uint32_t kMinBootloaderBt = 0x01010C00;   // 1.1.12.0, board types 10 and 11

// All rows share the same two images; only the minimum bootloader version differs, for types 10
// and 11.
constexpr sBoardImageRow kBoardImageTable[] = {
    {1, kFirmwareImageId, kBootloaderImageId, kMinBootloader},
    {2, kFirmwareImageId, kBootloaderImageId, kMinBootloader},
    {3, kFirmwareImageId, kBootloaderImageId, kMinBootloader},
    {4, kFirmwareImageId, kBootloaderImageId, kMinBootloader},
    {5, kFirmwareImageId, kBootloaderImageId, kMinBootloader},
    {6, kFirmwareImageId, kBootloaderImageId, kMinBootloader},
    {7, kFirmwareImageId, kBootloaderImageId, kMinBootloader},
    {8, kFirmwareImageId, kBootloaderImageId, kMinBootloader},
    {9, kFirmwareImageId, kBootloaderImageId, kMinBootloader},
    {10, kFirmwareImageId, kBootloaderImageId, kMinBootloaderBt},
    {11, kFirmwareImageId, kBootloaderImageId, kMinBootloaderBt},
    {12, kFirmwareImageId, kBootloaderImageId, kMinBootloader},
};

class cSystemCheckEnvironment final : public cCheckEnvironment {
public:
    bool IgnoreVersions() const override {
        auto value = platform::ReadSettingDwordAfresh(platform::eHive::CurrentUser, L"IgnoreVersions");
        // A setting that is absent counts as 0, so versions are then checked.
        return value && *value != 0;
    }
    std::uint32_t ImageCrc(std::uint32_t imageId) const override { return LoadBoardImage(imageId).Crc(); }
};

const sBoardImageRow& RowOrThrow(std::uint8_t boardType) {
    const sBoardImageRow* row = FindBoardImageRow(boardType);
    if (!row) throw vexaError(nullptr, L"Unrecognized board type");
    return *row;
}

}  // namespace

const sBoardImageRow* FindBoardImageRow(std::uint8_t boardType) {
    for (const sBoardImageRow& row : kBoardImageTable)
        if (row.boardType == boardType) return &row;
    return nullptr;
}

std::optional<sImageHeader> CarriedImageHeader(std::uint8_t boardType, bool firmware) {
    const sBoardImageRow* row = FindBoardImageRow(boardType);
    if (!row) return std::nullopt;
    // The header is also none when the loaded image is shorter than a full header.
    return sImageHeader::Read(LoadBoardImage(firmware ? row->firmwareImageId : row->bootloaderImageId).Bytes());
}

const cCheckEnvironment& SystemCheckEnvironment() {
    static const cSystemCheckEnvironment env;
    return env;
}

bool BootloaderCheck(std::uint32_t mode, const sBoardRecord& record, const cCheckEnvironment& env) {
    // Looked up before the mode and the ignore setting are considered, so an unknown board type
    // throws even where the check would otherwise pass.
    const sBoardImageRow& row = RowOrThrow(record.type);
    const std::uint32_t imageCrc = env.ImageCrc(row.bootloaderImageId);
    const bool ignore = env.IgnoreVersions();
    switch (mode) {
        case kCheckModeAutomatic:
            // Comes before the validity test, so an invalid bootloader passes too. BuildFlashSet
            // therefore tests validity itself.
            if (ignore) return true;
            if (!record.bootloaderValid) return false;
            return record.bootloaderVersion >= row.minBootloaderVersion;
        case kCheckModeVendorCall:
            if (ignore) return true;
            if (!record.bootloaderValid) return false;
            return record.bootloaderCrc == imageCrc;
        default: return true;
    }
}

bool FirmwareCheck(std::uint32_t mode, const sBoardRecord& record, const cCheckEnvironment& env) {
    const sBoardImageRow& row = RowOrThrow(record.type);
    const std::uint32_t imageCrc = env.ImageCrc(row.firmwareImageId);
    const bool ignore = env.IgnoreVersions();
    switch (mode) {
        case kCheckModeAutomatic:
        case kCheckModeVendorCall:
            if (ignore) return true;
            if (!record.firmwareValid) return false;
            // Equality, not order: a board whose firmware is newer than the carried image fails as
            // well.
            return record.firmwareCrc == imageCrc;
        default: return true;
    }
}

}  // namespace kx::firmware
