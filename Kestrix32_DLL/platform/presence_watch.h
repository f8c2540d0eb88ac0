// Tells from successive presence lists (platform/device_catalog.h) when one
// device has arrived anew. Shared by the arrival monitors of both systems.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/device_catalog.h"

namespace kx::platform {

class cPresenceWatch {
public:
    cPresenceWatch(std::wstring target, const std::vector<sDevicePresence>& now) : m_target(std::move(target)) {
        m_initial = Find(now);
        m_sawAbsent = !m_initial;
    }

    // True once the target is present after having been absent, or present
    // with another arrival than at the start.
    bool Arrived(const std::vector<sDevicePresence>& now) {
        const std::optional<std::wstring> arrival = Find(now);
        if (!arrival) {
            m_sawAbsent = true;
            return false;
        }
        return m_sawAbsent || *arrival != *m_initial;
    }

private:
    std::optional<std::wstring> Find(const std::vector<sDevicePresence>& list) const {
        for (const sDevicePresence& p : list)
            if (p.instanceId == m_target) return p.arrival;
        return std::nullopt;
    }

    std::wstring m_target;
    std::optional<std::wstring> m_initial;
    bool m_sawAbsent = false;
};

}  // namespace kx::platform
