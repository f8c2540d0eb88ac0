/*
 * Turns the library's one-at-a-time device walk into a vector and ties an opened device to an
 * object's lifetime. ListDevices moves the in-use suffix of a name into a flag and DisplayName
 * puts it back, both from one constant, so they stay inverse. Failing calls throw through
 * api.Check, except in the destructor of cOpenDevice, which drops the status.
 */
#include "devices.h"

namespace kxtool {

namespace {
constexpr const char* kInUseMark = " (in use)";
}

std::vector<sListedDevice> ListDevices(const cPassThruApi& api) {
    const sExports& pt = api.Exports();
    // Null pointers restart the walk with a fresh list of devices.
    api.Check("PassThruGetNextTorvane", pt.GetNextTorvane(nullptr, nullptr, nullptr));
    std::vector<sListedDevice> devices;
    for (;;) {
        char* name = nullptr;
        char* address = nullptr;
        std::uint32_t version = 0;
        api.Check("PassThruGetNextTorvane", pt.GetNextTorvane(&name, &version, &address));
        if (!name) break;
        sListedDevice device;
        device.name = name;
        device.address = address ? address : "";
        const std::string mark = kInUseMark;
        // Strictly longer, so a name that is nothing but the mark is kept rather than cut to an
        // empty one.
        if (device.name.size() > mark.size() &&
            device.name.compare(device.name.size() - mark.size(), mark.size(), mark) == 0) {
            device.name.resize(device.name.size() - mark.size());
            device.inUse = true;
        }
        devices.push_back(std::move(device));
    }
    return devices;
}

std::string DisplayName(const sListedDevice& device) {
    return device.inUse ? device.name + kInUseMark : device.name;
}

cOpenDevice::cOpenDevice(const cPassThruApi& api, const char* name) : m_api(api) {
    // If this throws, the destructor does not run, so a failed open is not closed.
    api.Check("PassThruOpen", api.Exports().Open(const_cast<char*>(name), &m_id));
    m_open = true;
}

cOpenDevice::~cOpenDevice() {
    if (m_open) m_api.Exports().Close(m_id);
}

void cOpenDevice::Close() {
    if (!m_open) return;
    // Cleared before the call, so when Check throws the destructor does not close the same id
    // again.
    m_open = false;
    m_api.Check("PassThruClose", m_api.Exports().Close(m_id));
}

}  // namespace kxtool
