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
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <utility>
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

// Entries ordered by instance ID (plain comparison of the wide characters,
// case included); no two with the same instance ID. An entry's address stays
// valid while it is in its list: inserting or removing other entries does
// not move it. Built fresh for each use and owned by whoever built it.
class cDeviceList {
    using tMap = std::map<std::wstring, DeviceEntry>;

    // Iterates the entries themselves, in instance-ID order.
    template <class MapIterator, class Entry>
    class tIterator {
    public:
        using iterator_category = std::bidirectional_iterator_tag;
        using value_type = DeviceEntry;
        using difference_type = std::ptrdiff_t;
        using pointer = Entry*;
        using reference = Entry&;

        tIterator() = default;
        explicit tIterator(MapIterator it) : m_it(it) {}
        Entry& operator*() const { return m_it->second; }
        Entry* operator->() const { return &m_it->second; }
        tIterator& operator++() {
            ++m_it;
            return *this;
        }
        tIterator& operator--() {
            --m_it;
            return *this;
        }
        friend bool operator==(const tIterator& a, const tIterator& b) { return a.m_it == b.m_it; }
        friend bool operator!=(const tIterator& a, const tIterator& b) { return a.m_it != b.m_it; }

    private:
        MapIterator m_it{};
    };

public:
    using iterator = tIterator<tMap::iterator, DeviceEntry>;
    using const_iterator = tIterator<tMap::const_iterator, const DeviceEntry>;

    // Inserts `entry` at its place. When an entry with the same instance ID
    // is listed already, the list is unchanged and that entry is returned
    // with false.
    std::pair<DeviceEntry*, bool> Insert(DeviceEntry entry);
    // Null when no entry has that instance ID.
    DeviceEntry* Find(const std::wstring& instanceId);
    const DeviceEntry* Find(const std::wstring& instanceId) const;
    // False when no entry had that instance ID.
    bool Remove(const std::wstring& instanceId) { return m_entries.erase(instanceId) != 0; }
    void Clear() { m_entries.clear(); }

    bool Empty() const { return m_entries.empty(); }
    std::size_t Size() const { return m_entries.size(); }
    // The entries in list order.
    std::vector<DeviceEntry*> Entries();
    std::vector<const DeviceEntry*> Entries() const;
    // The entry at position `i` (0 .. Size() - 1) in list order.
    DeviceEntry& operator[](std::size_t i) { return std::next(m_entries.begin(), static_cast<std::ptrdiff_t>(i))->second; }
    const DeviceEntry& operator[](std::size_t i) const {
        return std::next(m_entries.begin(), static_cast<std::ptrdiff_t>(i))->second;
    }

    iterator begin() { return iterator(m_entries.begin()); }
    iterator end() { return iterator(m_entries.end()); }
    const_iterator begin() const { return const_iterator(m_entries.begin()); }
    const_iterator end() const { return const_iterator(m_entries.end()); }

private:
    tMap m_entries;
};

}  // namespace kx
