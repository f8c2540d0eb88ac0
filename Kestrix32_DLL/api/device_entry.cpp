/*
 * Holds the list of devices and the rules for naming and matching them. Enumerate fills a
 * cDeviceList keyed by instance ID, and callers then find entries by that ID or compare them by
 * the number inside the serial number.
 */
#include "api/device_entry.h"

#include "buildsettings.h"

namespace kx {

tBoardRecords FreshBoardRecords() {
    tBoardRecords records{};
    // Record 0 gets 1, record 3 gets 8; the 8-bit field has room for eight records.
    for (std::size_t i = 0; i < records.size(); ++i) records[i].addressBit = static_cast<std::uint8_t>(1u << i);
    return records;
}

std::optional<std::uint32_t> DeviceNumber(const DeviceEntry& entry) {
    if (entry.serialNumber.size() != kSerialNumberLength) return std::nullopt;
    std::uint32_t number = 0;
    for (std::size_t i = 9; i < 15; ++i) {
        const wchar_t c = entry.serialNumber[i];
        // Parsing stops at the first non-digit: "001234" gives 1234, "12A456" gives 12.
        if (c < L'0' || c > L'9') break;
        number = number * 10 + static_cast<std::uint32_t>(c - L'0');
    }
    return number;
}

std::wstring DisplayName(const DeviceEntry& entry) {
    std::wstring name = build::kDeviceCode;
    name += L" #";
    // Keeps leading zeros, unlike DeviceNumber.
    name += entry.serialNumber.size() == kSerialNumberLength ? entry.serialNumber.substr(9, 6) : L"??????";
    if (entry.inUse) name += L" (in use)";
    return name;
}

bool MatchesNumber(const DeviceEntry& entry, std::uint64_t number) {
    auto own = DeviceNumber(entry);
    // An entry without a number matches nothing, not even 0.
    return own && *own == number;
}

bool MatchesInstanceId(const DeviceEntry& entry, const std::wstring& instanceId) {
    return entry.instanceId == instanceId;
}

std::pair<DeviceEntry*, bool> cDeviceList::Insert(DeviceEntry entry) {
    // Copied first, because the entry itself is moved on the next line. For a duplicate ID the
    // stored entry stays, and the result points to it with false.
    std::wstring key = entry.instanceId;
    auto placed = m_entries.emplace(std::move(key), std::move(entry));
    return {&placed.first->second, placed.second};
}

DeviceEntry* cDeviceList::Find(const std::wstring& instanceId) {
    auto it = m_entries.find(instanceId);
    return it == m_entries.end() ? nullptr : &it->second;
}

const DeviceEntry* cDeviceList::Find(const std::wstring& instanceId) const {
    auto it = m_entries.find(instanceId);
    return it == m_entries.end() ? nullptr : &it->second;
}

// The pointers refer to the stored entries, so changes reach the list; clearing it invalidates
// them.
std::vector<DeviceEntry*> cDeviceList::Entries() {
    std::vector<DeviceEntry*> out;
    out.reserve(m_entries.size());
    for (auto& item : m_entries) out.push_back(&item.second);
    return out;
}

std::vector<const DeviceEntry*> cDeviceList::Entries() const {
    std::vector<const DeviceEntry*> out;
    out.reserve(m_entries.size());
    for (const auto& item : m_entries) out.push_back(&item.second);
    return out;
}

}  // namespace kx
