/*
 * Publishes each device as a JSON file and remembers which serials are out, so that a caller can
 * block until one appears. One mutex covers the file work and the set together, and both kinds of
 * change wake the waiters, who then look up their own serial again.
 */
#include "host/announcer.h"

#include <fstream>

#include <nlohmann/json.hpp>

#include "platform/announcements.h"
#include "transport/os_support.h"

namespace kxsim {

bool cAnnouncer::Announce(const std::string& serial, const std::string& instanceId, const std::string& path) {
    nlohmann::json doc;
    doc[kx::platform::kAnnouncementInstanceId] = instanceId;
    doc[kx::platform::kAnnouncementSerial] = serial;
    doc[kx::platform::kAnnouncementPath] = path;
    doc[kx::platform::kAnnouncementPid] = CurrentProcessId();
    std::lock_guard<std::mutex> lock(m_mutex);
    const std::filesystem::path target = FileOf(serial);
    // The temporary sits in the target's folder so the rename stays on one filesystem, and its
    // name does not end in .json.
    const std::filesystem::path temporary = m_folder / ("." + serial + ".json.tmp");
    {
        // This scope closes the stream before the rename.
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out) return false;
        out << doc.dump(2) << "\n";
        if (!out) return false;
    }
    std::error_code ec;
    std::filesystem::rename(temporary, target, ec);
    if (ec) {
        std::filesystem::remove(temporary, ec);
        return false;
    }
    m_shown.insert(serial);
    m_changed.notify_all();
    return true;
}

void cAnnouncer::Withdraw(const std::string& serial) {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::error_code ec;
    std::filesystem::remove(FileOf(serial), ec);
    m_shown.erase(serial);
    m_changed.notify_all();
}

bool cAnnouncer::WaitShown(const std::string& serial, std::chrono::steady_clock::time_point deadline) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_until(lock, deadline, [&] { return m_shown.count(serial) != 0; });
}

}  // namespace kxsim
