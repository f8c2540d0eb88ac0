/*
 * Turns a device's board records into a sorted list of images to write, without duplicates, and
 * adds up their sizes. BuildFlashSet applies the checks to each record, and Insert keeps the
 * order.
 */
#include "firmware/flash_set.h"

#include <algorithm>

#include "firmware/image_access.h"

namespace kx::firmware {

namespace {
// The image id takes no part, so two items for the same board and kind count as equal even if
// their images differ.
bool Before(const sFlashItem& a, const sFlashItem& b) {
    if (a.boardBit != b.boardBit) return a.boardBit < b.boardBit;
    return a.kind < b.kind;
}
}  // namespace

bool cFlashSet::Insert(const sFlashItem& item) {
    auto at = std::lower_bound(m_items.begin(), m_items.end(), item, Before);
    // lower_bound gives the first item not before the new one; if the new one is not before it
    // either, the two are equal.
    if (at != m_items.end() && !Before(item, *at)) return false;
    m_items.insert(at, item);
    return true;
}

cFlashSet BuildFlashSet(std::uint32_t mode, const tBoardRecords& records, const cCheckEnvironment& env) {
    cFlashSet set;
    for (std::size_t i = 0; i < records.size(); ++i) {
        const sBoardRecord& record = records[i];
        if (record.type == vexa::BOARDTYPE_NONE) continue;
        // The record's index picks the board bit: index 0 gives 0x01, index 3 gives 0x08.
        const std::uint8_t bit = static_cast<std::uint8_t>(1u << i);
        if (!record.bootloaderValid || !BootloaderCheck(mode, record, env)) {
            if (const sBoardImageRow* row = FindBoardImageRow(record.type))
                set.Insert(sFlashItem{eFlashBootloader, bit, row->bootloaderImageId});
        }
        if (!record.firmwareValid || !FirmwareCheck(mode, record, env)) {
            if (const sBoardImageRow* row = FindBoardImageRow(record.type))
                set.Insert(sFlashItem{eFlashFirmware, bit, row->firmwareImageId});
        }
    }
    return set;
}

// An image counts once per item, so two boards that need the same firmware add its size twice.
std::uint32_t TotalSize(const cFlashSet& set) {
    std::uint32_t total = 0;
    for (const sFlashItem& item : set) total += LoadBoardImage(item.imageId).size;
    return total;
}

}  // namespace kx::firmware
