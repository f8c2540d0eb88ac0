// The attached devices as the library sees them: one entry per device, in a
// list ordered by instance ID.
//
// Entries are built by the device discovery (enumeration and arrival) and
// filled in by its probe; the selection dialog, the firmware update dialog
// and the open call read them. An entry's address stays valid while it is in
// its list: insertion and removal of other entries do not move it.
#pragma once

#include <array>
#include <cstddef>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "session/board_info.h"

namespace kx {

// One board's information as the device reports it; record i of a device
// belongs to the board whose address bit is 1 << i.
using sBoardRecord = vexa::sBoardInfoRecord;
using tBoardRecords = std::array<sBoardRecord, 8>;

struct DeviceEntry {
    // Opening the device file for exclusive use failed: another program (or
    // this one) holds the device. An entry in use is never probed.
    bool inUse = false;
    // 16 characters when known; characters 9 to 14 are the device number.
    std::wstring serialNumber;
    // The system's device instance ID, USB\VID_...&PID_...\...; the byte
    // stream opens the device by it.
    std::wstring instanceId;
    // Filled by the probe. Record i belongs to the board whose address bit is
    // 1 << i; a record of type 0 is an empty slot.
    tBoardRecords boards{};
    // Both flags stay true until a probe has said otherwise.
    bool noVehiclePower = true;
    bool needsUpdate = true;
};

// "RAXO #012345", "RAXO #??????" when the serial number is not 16
// characters long, with " (in use)" appended for an entry in use.
std::wstring DisplayName(const DeviceEntry& entry);

// Entries ordered by instance ID (plain comparison of the wide characters,
// case included); two entries with the same instance ID cannot both be in
// it. Built fresh for each use and owned by whoever built it.
class cDeviceList {
public:
    // Inserts `entry` at its place. When an entry with the same instance ID
    // is listed already, the list is unchanged and that entry is returned
    // with false.
    std::pair<DeviceEntry*, bool> Insert(DeviceEntry entry);
    // Null when no entry has that instance ID.
    DeviceEntry* Find(const std::wstring& instanceId);
    const DeviceEntry* Find(const std::wstring& instanceId) const;
    // False when no entry had that instance ID.
    bool Remove(const std::wstring& instanceId);
    void Clear() { m_entries.clear(); }

    std::size_t Size() const { return m_entries.size(); }
    bool Empty() const { return m_entries.empty(); }
    // The entries in list order.
    std::vector<DeviceEntry*> Entries();
    std::vector<const DeviceEntry*> Entries() const;

private:
    std::map<std::wstring, DeviceEntry> m_entries;
};

}  // namespace kx
