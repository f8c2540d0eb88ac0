// Reading the values of a scenario file: numbers as JSON numbers or text
// ("0x7E8", "500000"), flags, strings, hexadecimal bytes, objects with a
// fixed set of keys. Every failure throws cScenarioError naming the place.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "scenario/scenario.h"

namespace kxsim::scenario_json {

using json = nlohmann::json;

[[noreturn]] void Fail(const std::string& where, const std::string& what);
// Decimal or 0x-hexadecimal text, nothing else.
std::optional<std::uint64_t> ParseUnsigned(const std::string& text);
std::uint32_t Number(const json& j, const std::string& where, std::uint64_t max = 0xFFFFFFFFu);
bool Flag(const json& j, const std::string& where);
std::string Text(const json& j, const std::string& where);
// "02 01 0C" or "02010C": pairs of hexadecimal digits, spaces between bytes allowed.
std::vector<std::uint8_t> HexBytes(const json& j, const std::string& where);
void CheckKeys(const json& j, const std::string& where, std::initializer_list<const char*> known);

}  // namespace kxsim::scenario_json
