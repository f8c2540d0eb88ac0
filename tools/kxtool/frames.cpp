#include "frames.h"

#include <cstdio>

namespace kxtool {

namespace {

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

tBytes ParseHexBytes(const std::string& text, const std::string& what) {
    tBytes bytes;
    int high = -1;
    for (char c : text) {
        if (c == ' ' || c == '.' || c == ':') {
            if (high >= 0) throw cUsageError(what + " '" + text + "': a byte needs two hex digits");
            continue;
        }
        const int digit = HexDigit(c);
        if (digit < 0) throw cUsageError(what + " '" + text + "': '" + std::string(1, c) + "' is not a hex digit");
        if (high < 0) {
            high = digit;
        } else {
            bytes.push_back(static_cast<std::uint8_t>(high << 4 | digit));
            high = -1;
        }
    }
    if (high >= 0) throw cUsageError(what + " '" + text + "': an odd number of hex digits");
    return bytes;
}

std::uint32_t ParseCanId(const std::string& text, bool& extended, const std::string& what) {
    if (text.empty() || text.size() > 8) throw cUsageError(what + " '" + text + "': a CAN id has 1 to 8 hex digits");
    std::uint32_t id = 0;
    for (char c : text) {
        const int digit = HexDigit(c);
        if (digit < 0) throw cUsageError(what + " '" + text + "': '" + std::string(1, c) + "' is not a hex digit");
        id = id << 4 | static_cast<std::uint32_t>(digit);
    }
    extended = text.size() > 3;
    if (!extended && id > 0x7FF) throw cUsageError(what + " '" + text + "': an 11-bit id is at most 7FF");
    if (extended && id > 0x1FFFFFFF) throw cUsageError(what + " '" + text + "': a 29-bit id is at most 1FFFFFFF");
    return id;
}

sCanFrame ParseCanFrame(const std::string& text) {
    const auto hash = text.find('#');
    if (hash == std::string::npos)
        throw cUsageError("frame '" + text + "': expected ID#DATA, as 7DF#02010C or 18DB33F1#020100");
    const std::string rest = text.substr(hash + 1);
    if (!rest.empty() && rest[0] == '#') throw cUsageError("frame '" + text + "': CAN FD frames are not supported");
    if (!rest.empty() && (rest[0] == 'R' || rest[0] == 'r'))
        throw cUsageError("frame '" + text + "': remote frames are not supported");
    sCanFrame frame;
    frame.id = ParseCanId(text.substr(0, hash), frame.extended, "frame");
    frame.data = ParseHexBytes(rest, "frame");
    if (frame.data.size() > 8)
        throw cUsageError("frame '" + text + "': " + std::to_string(frame.data.size()) +
                          " data bytes, a CAN frame carries at most 8");
    return frame;
}

std::string FormatCanId(std::uint32_t id, bool extended) {
    char text[12];
    std::snprintf(text, sizeof text, extended ? "%08X" : "%03X", static_cast<unsigned>(id));
    return text;
}

std::string HexBytes(const std::uint8_t* data, std::size_t size, const char* separator) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (std::size_t i = 0; i < size; ++i) {
        if (i) text += separator;
        text += digits[data[i] >> 4];
        text += digits[data[i] & 15];
    }
    return text;
}

std::uint32_t ParseNumber(const std::string& text, std::uint32_t max, const std::string& what) {
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const std::size_t start = hex ? 2 : 0;
    if (text.size() == start) throw cUsageError(what + " '" + text + "' is not a number");
    unsigned long long value = 0;
    for (std::size_t i = start; i < text.size(); ++i) {
        const int digit = HexDigit(text[i]);
        if (digit < 0 || (!hex && digit > 9)) throw cUsageError(what + " '" + text + "' is not a number");
        value = value * (hex ? 16 : 10) + static_cast<unsigned>(digit);
        if (value > max) throw cUsageError(what + " '" + text + "' is too large (at most " + std::to_string(max) + ")");
    }
    return static_cast<std::uint32_t>(value);
}

}  // namespace kxtool
