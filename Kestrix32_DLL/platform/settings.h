// Settings service: the vendor's values of the library.
//
// Windows keeps them in the registry under build::kVendorKey, in HKCU and
// HKLM. Linux keeps them in the device's registration file (one JSON object in
// ~/.passthru/, the Linux J2534 convention) beside NAME, VENDOR and
// FUNCTION_LIB, under the same value names; both hives read that one file.
//
// Contract: a missing key, file or value, or a value of the wrong kind, reads
// as std::nullopt; no call throws or logs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kx::platform {

enum class eHive { CurrentUser, LocalMachine };

std::optional<std::uint32_t> ReadSettingDword(eHive hive, const std::wstring& name);
std::optional<std::wstring> ReadSettingString(eHive hive, const std::wstring& name);

}  // namespace kx::platform
