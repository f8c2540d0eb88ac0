// Device names as applications give them to PassThruOpen and to the vendor
// calls, and the entry of a device list that a name picks.
//
// Forms of a name (prefixes compared without regard to case):
//   "RAXO-123", "RAXO #000123"   the device number
//   "USB\VID_...\..."            the instance ID, compared exactly
//   "123"                        the device number alone; 0 (or a name that
//                                does not begin with a digit) is not valid
// A number is read up to its first non-digit.
#pragma once

#include <cstdint>
#include <string>

#include "session/device_entry.h"

namespace kx {

// The wide name of an application's pName: empty for null; the prefix
// "J2534-2:" (exact case) is dropped.
std::wstring DeviceNameFromArgument(const char* pName);

// The first entry that `name` (not empty) picks. Throws j2534Error
// ERR_DEVICE_NOT_CONNECTED "Specified szName '%s' is not valid" for a plain
// number 0, and "Specified szName '%s' is valid but isn't connected to the
// PC" when no entry matches.
DeviceEntry& FindNamedEntry(cDeviceList& list, const std::wstring& name);

}  // namespace kx
