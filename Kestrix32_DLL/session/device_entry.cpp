/*
 * Derives the number and display name of a device from its serial number, and keeps the device
 * list sorted and free of duplicates. Every lookup in the list goes by instance ID and walks it
 * from the front. The pointers handed out refer to the list's own entries, so they end with Remove
 * or Clear of that entry.
 */
#include "session/device_entry.h"

#include <algorithm>

#include "buildsettings.h"

namespace kx {

std::optional<std::uint32_t> DeviceNumber(const DeviceEntry& entry) {
    if (entry.serialNumber.size() != kSerialNumberLength) return std::nullopt;
    std::uint32_t number = 0;
    // Characters "012345" give 12345 and "12A456" give 12. A non-digit in first place gives 0,
    // which is still a number and not none. Six digits reach at most 999999, so the sum cannot
    // overflow.
    for (std::size_t i = 9; i < 15; ++i) {
        const wchar_t c = entry.serialNumber[i];
        if (c < L'0' || c > L'9') break;
        number = number * 10 + static_cast<std::uint32_t>(c - L'0');
    }
    return number;
}

std::wstring DisplayName(const DeviceEntry& entry) {
    std::wstring name = build::kDeviceCode;
    name += L" #";
    name += entry.serialNumber.size() == kSerialNumberLength ? entry.serialNumber.substr(9, 6) : L"??????";
    if (entry.inUse) name += L" (in use)";
    return name;
}

// An entry without a device number matches nothing, not even 0. The 64-bit argument is compared
// unshortened, so a large number cannot wrap onto a real device.
bool MatchesNumber(const DeviceEntry& entry, std::uint64_t number) {
    auto own = DeviceNumber(entry);
    return own && *own == number;
}

bool MatchesInstanceId(const DeviceEntry& entry, const std::wstring& instanceId) {
    return entry.instanceId == instanceId;
}

std::pair<DeviceEntry*, bool> cDeviceList::Insert(DeviceEntry entry) {
    // Finds the first entry not below the new one: either its duplicate or the place to insert
    // before. With A and C listed, B stops at C and goes in ahead of it.
    auto at = std::find_if(m_entries.begin(), m_entries.end(),
                           [&](const DeviceEntry& e) { return !(e.instanceId < entry.instanceId); });
    if (at != m_entries.end() && at->instanceId == entry.instanceId) return {&*at, false};
    return {&*m_entries.insert(at, std::move(entry)), true};
}

DeviceEntry* cDeviceList::Find(const std::wstring& instanceId) {
    for (DeviceEntry& e : m_entries)
        if (e.instanceId == instanceId) return &e;
    return nullptr;
}

const DeviceEntry* cDeviceList::Find(const std::wstring& instanceId) const {
    for (const DeviceEntry& e : m_entries)
        if (e.instanceId == instanceId) return &e;
    return nullptr;
}

bool cDeviceList::Remove(const std::wstring& instanceId) {
    for (auto it = m_entries.begin(); it != m_entries.end(); ++it)
        if (it->instanceId == instanceId) {
            // Erasing invalidates the iterator, so the loop must end here; instance IDs are
            // unique, so nothing else could match.
            m_entries.erase(it);
            return true;
        }
    return false;
}

std::vector<DeviceEntry*> cDeviceList::Entries() {
    std::vector<DeviceEntry*> out;
    for (DeviceEntry& e : m_entries) out.push_back(&e);
    return out;
}

std::vector<const DeviceEntry*> cDeviceList::Entries() const {
    std::vector<const DeviceEntry*> out;
    for (const DeviceEntry& e : m_entries) out.push_back(&e);
    return out;
}

}  // namespace kx
