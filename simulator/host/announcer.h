// Announces present simulated devices where the library's device catalog
// looks: one file <serial>.json per device in the simulator folder, written
// atomically (a temporary file, then a rename) and removed when the device
// leaves the bus or the simulator stops.
//
//   { "instance_id": "USB\\VID_3A7C&PID_0432\\SIMRAXO010001230",
//     "serial": "SIMRAXO010001230",
//     "path": "/run/user/1000/kxsim/SIMRAXO010001230.tty",
//     "pid": 12345 }
//
// Thread-safe; every request is carried out before the call returns.
#pragma once

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>

#include "host/presentation.h"

namespace kxsim {

class cAnnouncer final : public iDevicePresentation {
public:
    explicit cAnnouncer(std::filesystem::path folder) : m_folder(std::move(folder)) {}

    const std::filesystem::path& Folder() const { return m_folder; }
    std::filesystem::path FileOf(const std::string& serial) const { return m_folder / (serial + ".json"); }

    // False when the file could not be written.
    bool Announce(const std::string& serial, const std::string& instanceId, const std::string& path);
    void Withdraw(const std::string& serial) override;

    void Present(const sPresentedDevice& device) override { Announce(device.serial, device.instanceId, device.endpoint); }
    bool WaitShown(const std::string& serial, std::chrono::steady_clock::time_point deadline) override;

private:
    std::filesystem::path m_folder;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::set<std::string> m_shown;
};

}  // namespace kxsim
