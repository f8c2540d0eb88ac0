// The attached devices as the library sees them: one DeviceEntry per device,
// kept in a device list ordered by instance ID.
//
// An entry's names: the display name "RAXO #012345", with "??????" in place
// of the number when the serial number does not have 16 characters, and
// " (in use)" appended when another program (or this one) holds the device.
// Characters 9 to 14 of a 16-character serial number are the device number.
//
// Entries are built by the enumeration (and by arrivals while the selection
// dialog is open) and filled in by the probe; the open call, the vendor
// calls and the two dialogs read them. An entry's address stays valid while
// it is in its list: inserting or removing other entries does not move it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "session/board_record.h"

namespace kx {

struct DeviceEntry {
    bool inUse = false;
    std::wstring serialNumber;
    std::wstring instanceId;  // USB\VID_...&PID_...\...
    // Record i belongs to board bit 1 << i; filled by the probe.
    tBoardRecords boards = FreshBoardRecords();
    bool noVehiclePower = true;  // set by the probe
    bool needsUpdate = true;     // set by the probe
};

inline constexpr std::size_t kSerialNumberLength = 16;

// The device number of a 16-character serial number (characters 9 to 14 read
// as an unsigned decimal number, up to the first non-digit); none otherwise.
std::optional<std::uint32_t> DeviceNumber(const DeviceEntry& entry);
std::wstring DisplayName(const DeviceEntry& entry);
bool MatchesNumber(const DeviceEntry& entry, std::uint64_t number);
// Exact comparison, case included.
bool MatchesInstanceId(const DeviceEntry& entry, const std::wstring& instanceId);

// Entries ordered by instance ID (plain comparison of the wide characters);
// no two with the same instance ID.
class cDeviceList {
public:
    // Adds the entry in its place and returns it with true. When an entry
    // with the same instance ID is listed already, the list is unchanged and
    // that entry is returned with false.
    std::pair<DeviceEntry*, bool> Insert(DeviceEntry entry);
    // Null when no entry has that instance ID.
    DeviceEntry* Find(const std::wstring& instanceId);
    const DeviceEntry* Find(const std::wstring& instanceId) const;
    // False when no entry had that instance ID.
    bool Remove(const std::wstring& instanceId);
    void Clear() { m_entries.clear(); }

    bool Empty() const { return m_entries.empty(); }
    std::size_t Size() const { return m_entries.size(); }
    // The entry at position `i` of the list order (i < Size()).
    DeviceEntry& operator[](std::size_t i) { return *std::next(m_entries.begin(), static_cast<std::ptrdiff_t>(i)); }
    const DeviceEntry& operator[](std::size_t i) const {
        return *std::next(m_entries.begin(), static_cast<std::ptrdiff_t>(i));
    }
    std::list<DeviceEntry>::iterator begin() { return m_entries.begin(); }
    std::list<DeviceEntry>::iterator end() { return m_entries.end(); }
    std::list<DeviceEntry>::const_iterator begin() const { return m_entries.begin(); }
    std::list<DeviceEntry>::const_iterator end() const { return m_entries.end(); }
    // The entries in list order.
    std::vector<DeviceEntry*> Entries();
    std::vector<const DeviceEntry*> Entries() const;

private:
    // Kept sorted; a list so that entries never move.
    std::list<DeviceEntry> m_entries;
};

}  // namespace kx
