// What to write to a device's boards, and in which order.
//
// A flash item names one image for one board. The flash set keeps its items
// ordered by board bit, ascending, and for one board the bootloader before
// the firmware; a second item of the same board and kind is not added. So
// the main board (0x01) always comes first, and every board's bootloader is
// written before its firmware.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "firmware/checks.h"
#include "session/cPassThruState.h"

namespace kx::firmware {

enum eFlashKind : std::uint32_t {
    eFlashBootloader = 0,
    eFlashFirmware = 1,
};

struct sFlashItem {
    std::uint32_t kind = eFlashFirmware;
    std::uint8_t boardBit = 0x01;  // 0x01 .. 0x80
    std::uint32_t imageId = 0;

    friend bool operator==(const sFlashItem& a, const sFlashItem& b) {
        return a.kind == b.kind && a.boardBit == b.boardBit && a.imageId == b.imageId;
    }
};

class cFlashSet {
public:
    // Adds the item in its place; false (and the set unchanged) when an item
    // of the same board and kind is already there.
    bool Insert(const sFlashItem& item);

    bool Empty() const { return m_items.empty(); }
    std::size_t Size() const { return m_items.size(); }
    std::vector<sFlashItem>::const_iterator begin() const { return m_items.begin(); }
    std::vector<sFlashItem>::const_iterator end() const { return m_items.end(); }
    const std::vector<sFlashItem>& Items() const { return m_items; }

private:
    std::vector<sFlashItem> m_items;
};

// For each record whose board type is not 0: a bootloader item when the
// bootloader is not valid or fails its check, a firmware item likewise. A
// check is made only of a valid image, so a board type without a row raises
// "Unrecognized board type" when either image is valid and is skipped when
// neither is.
cFlashSet BuildFlashSet(std::uint32_t mode, const tBoardRecords& records,
                        const cCheckEnvironment& env = SystemCheckEnvironment());

// The sum of the sizes of the items' images, in bytes.
std::uint32_t TotalSize(const cFlashSet& set);

}  // namespace kx::firmware
