// The announcement files of running simulators, read the same way on every
// system: one JSON object per present device in the simulator folder,
//   { "instance_id": "USB\\VID_3A7C&PID_0432\\SIMRAXO010001230",
//     "serial": "SIMRAXO010001230", "path": "<endpoint>", "pid": 12345 }
// written by the simulator atomically and removed when the device goes.
// Used only by the platform's catalog and arrival monitor.
#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "buildsettings.h"
#include "wformat.h"

namespace kx::platform {

// The keys of an announcement file, for the simulator that writes them and
// the platform that reads them.
inline constexpr char kAnnouncementInstanceId[] = "instance_id";
inline constexpr char kAnnouncementSerial[] = "serial";
inline constexpr char kAnnouncementPath[] = "path";
inline constexpr char kAnnouncementPid[] = "pid";

struct sAnnouncement {
    std::wstring instanceId;
    std::wstring serial;
    std::filesystem::path endpoint;
    std::filesystem::path file;
    // Filled by the platform from the file's identity and times: changes
    // when the file is written again, that is when the device arrived anew.
    std::wstring stamp;
};

namespace detail {
inline bool AnnouncementString(const nlohmann::json& doc, const char* key, std::string& out) {
    auto it = doc.find(key);
    if (it == doc.end() || !it->is_string()) return false;
    out = it->get<std::string>();
    return true;
}
}  // namespace detail

// One announcement file; none when it is not a JSON object with the three
// strings, or its instance ID lacks the USB hardware-ID fragment.
inline std::optional<sAnnouncement> ReadAnnouncement(const std::filesystem::path& file) {
    namespace fs = std::filesystem;
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    const nlohmann::json doc = nlohmann::json::parse(in, nullptr, /*allow_exceptions=*/false);
    if (!doc.is_object()) return std::nullopt;
    std::string instanceId, serial, endpoint;
    if (!detail::AnnouncementString(doc, kAnnouncementInstanceId, instanceId) ||
        !detail::AnnouncementString(doc, kAnnouncementSerial, serial) ||
        !detail::AnnouncementString(doc, kAnnouncementPath, endpoint))
        return std::nullopt;
    sAnnouncement a;
    a.instanceId = Widen(instanceId);
    if (a.instanceId.find(build::kUsbHardwareIdFragment) == std::wstring::npos) return std::nullopt;
    a.serial = Widen(serial);
    a.endpoint = fs::u8path(endpoint);
    a.file = file;
    return a;
}

// The readable announcements in `folder` (files *.json), in file name order.
inline std::vector<sAnnouncement> ReadAnnouncements(const std::filesystem::path& folder) {
    namespace fs = std::filesystem;
    std::vector<sAnnouncement> out;
    if (folder.empty()) return out;
    std::error_code ec;
    std::vector<fs::path> files;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (it->path().extension() == ".json") files.push_back(it->path());
    std::sort(files.begin(), files.end());
    for (const fs::path& file : files) {
        try {
            if (auto a = ReadAnnouncement(file)) out.push_back(std::move(*a));
        } catch (const std::exception&) {
            // A path that is not UTF-8, or no memory: this file is left out.
        }
    }
    return out;
}

}  // namespace kx::platform
