/*
 * Turns the name an application passes in into one entry of a device list. DeviceNameFromArgument
 * widens the raw argument and drops its optional prefix; FindNamedEntry then tests the forms of a
 * name in turn and searches by number or by instance ID. The result is a reference into the
 * caller's list, so it lives only as long as that entry stays listed.
 */
#include "api/device_name.h"

#include <cstring>
#include <limits>

#include "buildsettings.h"
#include "errors.h"
#include "j2534.h"
#include "wformat.h"

namespace kx {

namespace {

constexpr const char* kJ2534Prefix = "J2534-2:";

// Folds A to Z only, so the result does not depend on the locale.
wchar_t FoldAscii(wchar_t c) { return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c; }

bool StartsWithNoCase(const std::wstring& text, const std::wstring& prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (FoldAscii(text[i]) != FoldAscii(prefix[i])) return false;
    return true;
}

// Digits from the start of `text`, up to the first non-digit. Saturates
// beyond 32 bits, where no device number lies.
std::uint64_t LeadingNumber(const std::wstring& text) {
    // One more than the largest 32-bit value, so a capped number cannot equal a real one.
    constexpr std::uint64_t kCap = std::uint64_t{std::numeric_limits<std::uint32_t>::max()} + 1;
    std::uint64_t n = 0;
    for (wchar_t c : text) {
        if (c < L'0' || c > L'9') break;
        n = n * 10 + static_cast<std::uint64_t>(c - L'0');
        // Testing after each digit keeps n below 2^32 before the next multiplication, so the
        // 64-bit sum cannot overflow however long the digits run. "000123" gives 123; a text
        // without leading digits gives 0.
        if (n >= kCap) return kCap;
    }
    return n;
}

[[noreturn]] void NotConnected(const std::wstring& name) {
    throw j2534Error(nullptr, ERR_DEVICE_NOT_CONNECTED,
                     wformat(L"Specified szName '%s' is valid but isn't connected to the PC", name));
}

DeviceEntry& ByNumber(cDeviceList& list, std::uint64_t number, const std::wstring& name) {
    for (DeviceEntry& entry : list)
        if (MatchesNumber(entry, number)) return entry;
    NotConnected(name);
}

}  // namespace

std::wstring DeviceNameFromArgument(const char* pName) {
    if (!pName) return {};
    const std::size_t prefix = std::strlen(kJ2534Prefix);
    // The comparison stops at the terminating zero, so a name shorter than the prefix is not read
    // past its end.
    if (std::strncmp(pName, kJ2534Prefix, prefix) == 0) return Widen(pName + prefix);
    return Widen(pName);
}

DeviceEntry& FindNamedEntry(cDeviceList& list, const std::wstring& name) {
    const std::wstring code = build::kDeviceCode;
    const std::wstring dash = code + L"-";
    const std::wstring hash = code + L" #";
    // Number 0 is not refused in this form: it is searched for like any other and, when nothing
    // matches, reported as not connected rather than not valid.
    if (StartsWithNoCase(name, dash)) return ByNumber(list, LeadingNumber(name.substr(dash.size())), name);
    if (StartsWithNoCase(name, hash)) return ByNumber(list, LeadingNumber(name.substr(hash.size())), name);
    // Only the choice of this branch ignores case; the instance ID itself must still match
    // exactly.
    if (StartsWithNoCase(name, L"USB\\")) {
        for (DeviceEntry& entry : list)
            if (MatchesInstanceId(entry, name)) return entry;
        NotConnected(name);
    }
    const std::uint64_t number = LeadingNumber(name);
    if (number == 0)
        throw j2534Error(nullptr, ERR_DEVICE_NOT_CONNECTED, wformat(L"Specified szName '%s' is not valid", name));
    return ByNumber(list, number, name);
}

}  // namespace kx
