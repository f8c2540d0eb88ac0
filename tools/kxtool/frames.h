// Vehicle messages as kxtool reads and writes them on the command line:
// hexadecimal bytes, CAN identifiers and frames in the `cansend` syntax.
// Nothing here touches the library; the parsers throw cUsageError
// (errors.h) with a text that says what is wrong with the argument.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "errors.h"

namespace kxtool {

using tBytes = std::vector<std::uint8_t>;

// A CAN frame: identifier, its width and up to 8 data bytes.
struct sCanFrame {
    std::uint32_t id = 0;
    bool extended = false;  // a 29-bit identifier
    tBytes data;
};

// "22F190", "22 F1 90", "22.f1.90": an even number of hex digits, blanks
// and dots between bytes allowed. `what` names the argument in the error.
tBytes ParseHexBytes(const std::string& text, const std::string& what);

// A CAN identifier: up to 3 hex digits is 11 bits (at most 7FF), 4 to 8
// digits 29 bits (at most 1FFFFFFF), as cansend reads them; `extended`
// says which.
std::uint32_t ParseCanId(const std::string& text, bool& extended, const std::string& what);

// "7DF#0201", "18DB33F1#02.01.00", "123#": cansend's classic-CAN syntax.
// Remote frames (ID#R) and CAN FD (ID##...) are refused, the library
// carries neither.
sCanFrame ParseCanFrame(const std::string& text);

// "7E8" (3 digits) or "18DAF110" (8 digits).
std::string FormatCanId(std::uint32_t id, bool extended);

// "04 41 0C 0D 48" with `separator` between bytes ("" gives "04410C0D48").
std::string HexBytes(const std::uint8_t* data, std::size_t size, const char* separator = " ");
inline std::string HexBytes(const tBytes& bytes, const char* separator = " ") {
    return HexBytes(bytes.data(), bytes.size(), separator);
}

// A number in decimal or with 0x in hex, at most `max`.
std::uint32_t ParseNumber(const std::string& text, std::uint32_t max, const std::string& what);

}  // namespace kxtool
