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
    const std::filesystem::path temporary = m_folder / ("." + serial + ".json.tmp");
    {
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
    return true;
}

void cAnnouncer::Withdraw(const std::string& serial) {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::error_code ec;
    std::filesystem::remove(FileOf(serial), ec);
}

}  // namespace kxsim
