// Settings service: the vendor's values of the library.
//
// Windows keeps them in the registry under build::kVendorKey, in HKCU and
// HKLM. Linux keeps them in the device's registration file (one JSON object in
// ~/.passthru/, the Linux J2534 convention) beside NAME, VENDOR and
// FUNCTION_LIB, under the same value names; both hives read that one file.
//
// Contract: a missing key, file or value, or a value of the wrong kind, reads
// as std::nullopt; no call throws or logs.
//
// One reading per call: while a cSettingsReadOnce lives on a thread, the
// reads on that thread take their values from a single reading of the
// settings (on Linux the registration file is found and parsed once, at the
// first read), so one library call sees one consistent set of values.
// ReadSettingDwordAfresh always goes to the store, for a value whose change
// must be seen by the very next check.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace kx::platform {

enum class eHive { CurrentUser, LocalMachine };

std::optional<std::uint32_t> ReadSettingDword(eHive hive, const std::wstring& name);
std::optional<std::wstring> ReadSettingString(eHive hive, const std::wstring& name);
std::optional<std::uint32_t> ReadSettingDwordAfresh(eHive hive, const std::wstring& name);

// Scopes one reading of the settings to its life on the constructing
// thread; one made while another lives on the thread adds nothing.
class cSettingsReadOnce {
public:
    cSettingsReadOnce();
    ~cSettingsReadOnce();
    cSettingsReadOnce(const cSettingsReadOnce&) = delete;
    cSettingsReadOnce& operator=(const cSettingsReadOnce&) = delete;

    struct sReading;

private:
    std::unique_ptr<sReading> m_reading;  // null for a scope inside another
};

}  // namespace kx::platform
