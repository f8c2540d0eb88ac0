/*
 * Keeps device entries in a map keyed by a copy of their instance ID, and builds the label shown
 * for one. Find, Insert and Entries hand out pointers into the map, which dangle once that entry
 * is removed.
 */
#include "ui/device_list.h"

#include "buildsettings.h"

namespace kx {

std::wstring DisplayName(const DeviceEntry& entry) {
    std::wstring name = build::kDeviceCode;
    name += L" #";
    // The length test also keeps substr from throwing on a short string; "SIMRAXO010009980" gives
    // "000998".
    name += entry.serialNumber.size() == 16 ? entry.serialNumber.substr(9, 6) : std::wstring(L"??????");
    if (entry.inUse) name += L" (in use)";
    return name;
}

std::pair<DeviceEntry*, bool> cDeviceList::Insert(DeviceEntry entry) {
    // The key is a copy, so the stored entry keeps its instanceId; changing that field later does
    // not re-key it.
    std::wstring key = entry.instanceId;
    auto [it, inserted] = m_entries.emplace(std::move(key), std::move(entry));
    return {&it->second, inserted};
}

DeviceEntry* cDeviceList::Find(const std::wstring& instanceId) {
    auto it = m_entries.find(instanceId);
    return it == m_entries.end() ? nullptr : &it->second;
}

const DeviceEntry* cDeviceList::Find(const std::wstring& instanceId) const {
    auto it = m_entries.find(instanceId);
    return it == m_entries.end() ? nullptr : &it->second;
}

bool cDeviceList::Remove(const std::wstring& instanceId) { return m_entries.erase(instanceId) != 0; }

std::vector<DeviceEntry*> cDeviceList::Entries() {
    std::vector<DeviceEntry*> out;
    out.reserve(m_entries.size());
    for (auto& [id, entry] : m_entries) out.push_back(&entry);
    return out;
}

std::vector<const DeviceEntry*> cDeviceList::Entries() const {
    std::vector<const DeviceEntry*> out;
    out.reserve(m_entries.size());
    for (const auto& [id, entry] : m_entries) out.push_back(&entry);
    return out;
}

}  // namespace kx
