// Whether a board's bootloader and firmware must be rewritten: the board
// image table and the two checks over a board record.
//
// Check modes: 0 in the automatic update and in every inspection (probe,
// selection dialog, details document), 1 in PassThruFirmwareUpdate; any
// other mode makes both checks pass.
//   bootloader, mode 0: valid, and version at least the row's minimum
//   bootloader, mode 1: valid, and CRC equal to the carried image's CRC
//   firmware, modes 0 and 1: valid, and CRC equal to the carried image's CRC
// With IgnoreVersions set (not 0) both checks pass in every mode.
#pragma once

#include <cstdint>
#include <optional>

#include "firmware/image_header.h"
#include "session/cPassThruState.h"

namespace kx::firmware {

inline constexpr std::uint32_t kCheckModeAutomatic = 0;
inline constexpr std::uint32_t kCheckModeVendorCall = 1;

// One row per known board type (1 to 12).
struct sBoardImageRow {
    std::uint8_t boardType;
    std::uint32_t firmwareImageId;
    std::uint32_t bootloaderImageId;
    std::uint32_t minBootloaderVersion;
};

// The row of `boardType`; null for a type outside 1 to 12.
const sBoardImageRow* FindBoardImageRow(std::uint8_t boardType);

// The header of the image that the library carries for `boardType` as its
// bootloader (`firmware` false) or its firmware; none for a type without a
// row (or an image that cannot be loaded).
std::optional<sImageHeader> CarriedImageHeader(std::uint8_t boardType, bool firmware);

// What the checks read besides the record. The system's environment reads
// the IgnoreVersions setting afresh at every call and takes the CRCs from
// the carried images; tests give fixed values.
class cCheckEnvironment {
public:
    virtual ~cCheckEnvironment() = default;
    virtual bool IgnoreVersions() const = 0;
    virtual std::uint32_t ImageCrc(std::uint32_t imageId) const = 0;
};
const cCheckEnvironment& SystemCheckEnvironment();

// True when the board's bootloader (firmware) needs no rewrite. A board type
// without a row raises vexaError ERR_FAILED "Unrecognized board type".
bool BootloaderCheck(std::uint32_t mode, const sBoardRecord& record,
                     const cCheckEnvironment& env = SystemCheckEnvironment());
bool FirmwareCheck(std::uint32_t mode, const sBoardRecord& record,
                   const cCheckEnvironment& env = SystemCheckEnvironment());

}  // namespace kx::firmware
