/*
 * Creates the empty board records, numbering the slots by address bit: record 3 gets 0x08.
 */
#include "session/board_record.h"

namespace kx {

tBoardRecords FreshBoardRecords() {
    tBoardRecords records{};
    for (std::size_t i = 0; i < records.size(); ++i) records[i].addressBit = static_cast<std::uint8_t>(1u << i);
    return records;
}

}  // namespace kx
