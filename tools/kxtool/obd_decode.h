// The meaning of OBD-II answers (SAE J1979) and UDS negative responses
// (ISO 14229-1), for kxtool's obd, uds and send --iso15765.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "frames.h"

namespace kxtool::obd {

// A mode 01 parameter: its name, unit and how many data bytes it has.
struct sPidInfo {
    std::uint8_t pid;
    const char* name;
    const char* unit;  // "" for a state or a count
    std::uint8_t bytes;
};

// The table entry of `pid`, or null for a PID kxtool cannot decode.
const sPidInfo* FindPid(std::uint8_t pid);

// A decoded value: the number in the PID's unit, and its text for people
// ("850.0 rpm", "MIL off, 0 DTCs").
struct sPidValue {
    std::optional<double> number;
    std::string text;
};

// Decodes the data bytes of `pid` (after the PID byte). An unknown PID or
// too few bytes give the bytes in hex and no number.
sPidValue DecodePid(std::uint8_t pid, const std::uint8_t* data, std::size_t size);

// The PIDs a support word announces: bit 31 of the word after PID `base` is
// base + 1, bit 0 says whether base + 0x20 answers again.
std::vector<std::uint8_t> SupportedPids(std::uint8_t base, std::uint32_t word);

// A trouble code's two bytes as SAE J2012 prints them: 0x0301 "P0301",
// 0xC155 "U0155", 0x4123 "C0123".
std::string FormatDtc(std::uint8_t high, std::uint8_t low);

// The DTCs of a mode 03/07/0A answer after its service byte: a count, then
// two bytes each. Zero pairs (padding) are left out; a count above the
// pairs present stops at what is there.
std::vector<std::string> ParseDtcList(const std::uint8_t* data, std::size_t size);

// Printable text of a VIN, calibration id or ECU name item: up to the first
// zero, other bytes outside 0x20-0x7E as '.'.
std::string ItemText(const std::uint8_t* data, std::size_t size);

}  // namespace kxtool::obd

namespace kxtool::uds {

// "requestOutOfRange" for 0x31; "0x99" when the code has no name here.
std::string NrcName(std::uint8_t code);

// "ReadDataByIdentifier" for 0x22; "0x99" when unnamed.
std::string ServiceName(std::uint8_t service);

// A response as one line: "positive: 62 F1 90 31 4B ..." or
// "negative: 0x31 requestOutOfRange (to ReadDataByIdentifier)".
std::string Describe(const tBytes& response);

}  // namespace kxtool::uds
