// The work of PassThruOpen, PassThruClose and PassThruReadVersion, each run
// inside its export's call frame after the entry line; each raises the
// library's exceptions.
//
// Opening picks one attached device (by name, by the CommPortIpAddr default,
// as the only one attached, or in the selection dialog when DialogInhibit is
// 0 and the system can show one), brings its firmware up to date when it
// needs that, and starts and opens it. Nothing of a failed open survives: no
// DeviceID stays in the device table and every session the call built is
// marked broken and destroyed before the failure leaves.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kx {
struct DeviceEntry;
}

namespace kx::api {

// PassThruOpen: stores the new DeviceID in `*pDeviceID`.
void OpenDevice(const char* pName, std::uint32_t* pDeviceID);
// The refusal of an open whose chosen entry (null: none was chosen among
// `count` attached devices) cannot be used while no dialog may be shown.
[[noreturn]] void RefuseUnusable(const DeviceEntry* chosen, std::size_t count);
// PassThruClose: closes the device if its link still stands, then removes
// its channels, the DeviceID and the session. Succeeds for a broken link.
void CloseDevice(std::uint32_t deviceId);
// PassThruReadVersion: fills the library and API texts before the DeviceID
// is checked, then the firmware text of the device (cut to 79 characters).
void ReadVersion(std::uint32_t deviceId, char* pFirmwareVersion, char* pDllVersion, char* pApiVersion);

}  // namespace kx::api
