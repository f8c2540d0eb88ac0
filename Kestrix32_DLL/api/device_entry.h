// The attached devices as the library sees them: one DeviceEntry per device,
// kept in a device list ordered by instance ID.
//
// An entry's names: the display name "RAXO #012345", with "??????" in place
// of the number when the serial number does not have 16 characters, and
// " (in use)" appended when another program (or this one) holds the device.
// Characters 9 to 14 of a 16-character serial number are the device number.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "firmware/flash_set.h"

namespace kx {

// Eight cleared records, record i with the address bit 1 << i.
tBoardRecords FreshBoardRecords();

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
    // Adds the entry in its place; false when its instance ID is already listed.
    bool Insert(DeviceEntry entry);
    void Clear() { m_entries.clear(); }

    bool Empty() const { return m_entries.empty(); }
    std::size_t Size() const { return m_entries.size(); }
    DeviceEntry& operator[](std::size_t i) { return m_entries[i]; }
    const DeviceEntry& operator[](std::size_t i) const { return m_entries[i]; }
    std::vector<DeviceEntry>::iterator begin() { return m_entries.begin(); }
    std::vector<DeviceEntry>::iterator end() { return m_entries.end(); }
    std::vector<DeviceEntry>::const_iterator begin() const { return m_entries.begin(); }
    std::vector<DeviceEntry>::const_iterator end() const { return m_entries.end(); }

private:
    std::vector<DeviceEntry> m_entries;
};

}  // namespace kx
