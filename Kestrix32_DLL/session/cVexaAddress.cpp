/*
 * Turns board bytes and addresses into text, each printer building on the one before it.
 */
#include "session/cVexaAddress.h"

#include "wformat.h"

namespace kx::vexa {

std::uint32_t BoardIndex(std::uint8_t board) {
    for (std::uint32_t i = 0; i < 8; ++i) {
        // 0x04 matches at i = 2 and gives 3; 0x03 equals no single bit and ends at 0.
        if (board == (1u << i)) return i + 1;
    }
    return 0;
}

std::wstring BoardName(std::uint8_t board) {
    if (board == 0) return L"board-PC";
    const std::uint32_t index = BoardIndex(board);
    if (index == 0) return L"?board?";
    return L"board-" + std::to_wstring(index);
}

std::wstring PrintBoard(std::uint8_t board) {
    return wformat(L"%02x:%s", static_cast<unsigned>(board), BoardName(board));
}

std::wstring PrintAddress(cVexaAddress address) {
    return wformat(L"b=%s r=$%02x", PrintBoard(address.Board()), static_cast<unsigned>(address.Resource()));
}

}  // namespace kx::vexa
