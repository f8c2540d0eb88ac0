// Device discovery: the device list of the attached devices, and the probe
// that briefly opens one of them to learn its boards, its firmware state
// and whether it has vehicle power.
#pragma once

#include <memory>

#include "api/device_entry.h"

namespace kx {

class cPassThruState;

// Fills `list` (emptied first) from the device catalog: one entry per
// device instance, in instance-ID order, with fresh board records and both
// flags set. Never fails for lack of devices; raises nothing.
void Enumerate(cDeviceList& list);

}  // namespace kx
