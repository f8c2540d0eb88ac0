// Device discovery: the device list of the attached devices, and the probe
// that briefly opens one of them to learn its boards, its firmware state
// and whether it has vehicle power.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "session/device_entry.h"
#include "session/cSessionOwner.h"

namespace kx {

class cPassThruState;

// Fills `list` (emptied first) from the device catalog: one entry per
// device instance, in instance-ID order, with fresh board records and both
// flags set. Never fails for lack of devices; raises nothing.
void Enumerate(cDeviceList& list);

// A device session for the device `instanceId` (its name), whose link finds
// the device's path in the catalog each time it opens: real and simulated
// devices alike, before and after a reset. The link is not started.
cSessionOwner MakeDeviceSession(const std::wstring& instanceId, std::uint32_t deviceId);

// Reads the board records into `boards`; a main board that sits in its
// bootloader with valid firmware that passes its check (mode 0) is started
// and the records are read again.
void ReadBoardsStartingFirmware(cPassThruState& session, tBoardRecords& boards);

// Probes `entry` unless it is in use (then nothing happens): stores in
// `session` a new session (DeviceID 0) with its link open, sends echo, reads
// the board records into the entry (starting a main board that sits in its
// bootloader with valid, current firmware, and reading again), reads device
// value 0x2F (0: no vehicle power) and sets needs-update when any present
// board has an image that is not valid or fails its check. The link's and
// the commands' failures propagate; `session` then holds the half-made
// session, which the caller's owner ends.
void Probe(DeviceEntry& entry, cSessionOwner& session);

// True when a present board of `boards` has an image that is not valid or
// fails its check (mode 0); the first such board ends the examination.
bool NeedsUpdate(const tBoardRecords& boards);

}  // namespace kx
