/*
 * Builds the progress texts of a reflash from board, item kind and offset, and passes them to the
 * application's callback as 8-bit strings.
 */
#include "firmware/progress.h"

#include "firmware/flash_set.h"
#include "session/cVexaAddress.h"
#include "wformat.h"

namespace kx::firmware {

std::wstring BoardText(std::uint8_t boardBit) { return vexa::PrintBoard(boardBit); }

std::wstring ItemLabel(std::uint32_t kind) { return kind == eFlashFirmware ? L"Firmware" : L"Bootloader"; }
std::wstring ItemLogLabel(std::uint32_t kind) { return kind == eFlashFirmware ? L"firmware" : L"bootloader"; }

double ProgressPercent(std::uint32_t offset, std::uint32_t imageSize) {
    // Multiplying as double keeps the fraction and can't overflow: 512 of 2048 gives 25.0, 1 of 3
    // about 33.3, printed as 33%. The result is not limited to 100.
    return static_cast<double>(static_cast<std::int32_t>(offset)) * 100.0 / static_cast<double>(imageSize);
}

std::wstring ProgressText(std::uint8_t boardBit, std::uint32_t kind, std::uint32_t offset, std::uint32_t imageSize) {
    return wformat(L"%s - %s %.0f%%", BoardText(boardBit), ItemLabel(kind), ProgressPercent(offset, imageSize));
}

std::wstring ResettingText(std::uint8_t boardBit) { return wformat(L"%s - Resetting", BoardText(boardBit)); }

std::wstring WaitingForResetText(std::uint8_t boardBit) {
    return wformat(L"%s - Waiting for reset", BoardText(boardBit));
}

void cProgressReporter::Report(const std::wstring& text, std::uint32_t position) const {
    if (!m_callback) return;
    std::string narrow = Narrow(text);
    // Cut after narrowing, so the limit counts 8-bit characters, not wide ones.
    if (narrow.size() > kProgressTextMax) narrow.resize(kProgressTextMax);
    // The text is a local string, so its pointer is valid only during the call.
    m_callback(m_context, narrow.c_str(), position, m_total);
}

}  // namespace kx::firmware
