/*
 * Reads single JSON values into plain C++ types and turns every mismatch into a cScenarioError
 * that starts with the place in the document. Callers pass that place along as text, so a message
 * reads like "devices[0].serial: expected a string".
 */
#include "scenario/json_values.h"

#include <cctype>
#include <cstdlib>

namespace kxsim::scenario_json {

// Being noreturn, it lets callers use a checked value right after the test, and lets a function
// end in Fail without a return.
[[noreturn]] void Fail(const std::string& where, const std::string& what) { throw cScenarioError(where + ": " + what); }

std::optional<std::uint64_t> ParseUnsigned(const std::string& text) {
    if (text.empty()) return std::nullopt;
    char* end = nullptr;
    // Base 10 is chosen explicitly, so "010" is ten and not octal eight. A bare "0x" is too short
    // to count as hexadecimal and is refused at the "x".
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const unsigned long long v = std::strtoull(text.c_str(), &end, hex ? 16 : 10);
    // strtoull would accept "-1" and wrap it to a huge value, hence the sign test. Text too large
    // for 64 bits becomes the largest value, which the callers' range checks refuse.
    if (!end || *end != '\0' || text[0] == '-') return std::nullopt;
    return v;
}

std::uint32_t Number(const json& j, const std::string& where, std::uint64_t max) {
    std::optional<std::uint64_t> v;
    if (j.is_number_unsigned()) v = j.get<std::uint64_t>();
    else if (j.is_number_integer() && j.get<std::int64_t>() >= 0) v = static_cast<std::uint64_t>(j.get<std::int64_t>());
    else if (j.is_string()) v = ParseUnsigned(j.get<std::string>());
    // Negative numbers, fractions, flags and unreadable text all arrive here without a value.
    if (!v) Fail(where, "expected a non-negative number");
    if (*v > max) Fail(where, "number too large (at most " + std::to_string(max) + ")");
    return static_cast<std::uint32_t>(*v);
}

bool Flag(const json& j, const std::string& where) {
    if (!j.is_boolean()) Fail(where, "expected true or false");
    return j.get<bool>();
}

std::string Text(const json& j, const std::string& where) {
    if (!j.is_string()) Fail(where, "expected a string");
    return j.get<std::string>();
}

void CheckKeys(const json& j, const std::string& where, std::initializer_list<const char*> known) {
    if (!j.is_object()) Fail(where, "expected an object");
    for (auto it = j.begin(); it != j.end(); ++it) {
        bool ok = false;
        for (const char* k : known) ok = ok || it.key() == k;
        if (!ok) Fail(where, "unknown key \"" + it.key() + "\"");
    }
}

std::vector<std::uint8_t> HexBytes(const json& j, const std::string& where) {
    const std::string text = Text(j, where);
    std::string digits;
    for (char c : text) {
        // Spaces are dropped before pairing, so "02 01 0C" and "02010C" both give three bytes, and
        // empty text gives none.
        if (c == ' ') continue;
        if (!std::isxdigit(static_cast<unsigned char>(c))) Fail(where, "expected hexadecimal bytes (\"02 01 0C\")");
        digits.push_back(c);
    }
    if (digits.size() % 2 != 0) Fail(where, "expected whole bytes: two hexadecimal digits each");
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i < digits.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(std::strtoul(digits.substr(i, 2).c_str(), nullptr, 16)));
    return out;
}

}  // namespace kxsim::scenario_json
