// Byte strings written as hexadecimal text, for tables of expected frames.
// Test support only.
#pragma once

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace kxtest {

// "01 00 | 0c 80": pairs of hex digits; spaces and '|' only separate.
inline std::vector<std::uint8_t> HexBytes(const std::string& text) {
    std::vector<std::uint8_t> out;
    // Holds the first digit of a pair, or -1 between pairs. Separators leave it alone, so "0 1"
    // reads as the single byte 01.
    int high = -1;
    for (char c : text) {
        if (c == ' ' || c == '|') continue;
        if (!std::isxdigit(static_cast<unsigned char>(c))) throw std::invalid_argument("not hex: " + text);
        // Only hex digits get this far, so anything that isn't 0-9 is a letter: 'C' is lowered to
        // 'c' and gives 2 + 10 = 12.
        const int v = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::tolower(c) - 'a' + 10;
        if (high < 0) {
            high = v;
        } else {
            out.push_back(static_cast<std::uint8_t>(high * 16 + v));
            high = -1;
        }
    }
    // A first digit is still waiting, as after "01 0". Empty text passes and gives no bytes.
    if (high >= 0) throw std::invalid_argument("odd hex: " + text);
    return out;
}

inline std::string ToHex(const std::uint8_t* data, std::size_t size) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < size; ++i) {
        if (i != 0) out.push_back(' ');
        // High digit first: 0x8f gives 8, then 15, written "8f".
        out.push_back(kDigits[data[i] >> 4]);
        out.push_back(kDigits[data[i] & 15]);
    }
    return out;
}
inline std::string ToHex(const std::vector<std::uint8_t>& bytes) { return ToHex(bytes.data(), bytes.size()); }

}  // namespace kxtest
