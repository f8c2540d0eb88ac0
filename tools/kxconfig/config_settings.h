// The library's own settings as kxconfig shows and changes them: the values
// the library reads under HKCU\Software\PassThruSupport.04.04\Valtern Inc. -
// RAXO, with the same names and types.
#pragma once

#include <string>

namespace kxconfig {

struct sSettings {
    bool debugLog = false;        // DebugEnable (DWORD, 1 on)
    bool dialogInhibit = false;   // DialogInhibit (DWORD, 1 on)
    bool ignoreVersions = false;  // IgnoreVersions (DWORD, 1 on)
    std::wstring defaultDevice;   // CommPortIpAddr (string); empty: none
};

// What the registry holds now; a value that is absent reads as off / empty.
sSettings ReadSettings();
// Writes every value (an empty default device removes CommPortIpAddr).
// False, with the system's reason in `error`, when one could not be written.
bool WriteSettings(const sSettings& settings, std::wstring& error);

// The folder the library writes its debug logs into.
std::wstring LogFolder();

}  // namespace kxconfig
