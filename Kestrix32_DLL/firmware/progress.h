// Progress of a reflash as the application's callback sees it.
//
// Texts (8-bit, at most 79 characters) and positions in bytes, counted over
// all items of the flash set:
//   "<board> - <Label> <p>%"   at the start of an item (p = 0, position =
//                              bytes done before the item), after each block
//                              (p from the image offset reached, position =
//                              done + offset), and at its end (position =
//                              done including the item)
//   "<board> - Resetting"      after a main board's bootloader
//   "<board> - Waiting for reset"   after another board's bootloader
// <board> is the board bit as "01:board-1"; <Label> "Bootloader" or
// "Firmware"; p is offset * 100 / image size in floating point, the offset
// taken as a signed 32-bit number, printed rounded to a whole number.
#pragma once

#include <cstdint>
#include <string>

#include "j2534.h"

namespace kx::firmware {

inline constexpr std::size_t kProgressTextMax = 79;

// "01:board-1".
std::wstring BoardText(std::uint8_t boardBit);
// "Firmware" / "Bootloader" (progress), "firmware" / "bootloader" (log).
std::wstring ItemLabel(std::uint32_t kind);
std::wstring ItemLogLabel(std::uint32_t kind);

double ProgressPercent(std::uint32_t offset, std::uint32_t imageSize);
std::wstring ProgressText(std::uint8_t boardBit, std::uint32_t kind, std::uint32_t offset, std::uint32_t imageSize);
std::wstring ResettingText(std::uint8_t boardBit);
std::wstring WaitingForResetText(std::uint8_t boardBit);

// Hands texts to the caller's stdcall callback with its context and the
// total; does nothing when the callback is null. A text is narrowed and cut
// to 79 characters.
class cProgressReporter {
public:
    cProgressReporter(KX_PROGRESS_CALLBACK callback, std::uint32_t context, std::uint32_t total)
        : m_callback(callback), m_context(context), m_total(total) {}

    void Report(const std::wstring& text, std::uint32_t position) const;

private:
    KX_PROGRESS_CALLBACK m_callback;
    std::uint32_t m_context;
    std::uint32_t m_total;
};

}  // namespace kx::firmware
