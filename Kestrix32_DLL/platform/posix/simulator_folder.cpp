// Simulator folder on Linux: the setting, $XDG_RUNTIME_DIR/kxsim or
// /tmp/kxsim-<uid>; trusted when owned by this user and not writable by
// group or others.
//
// The library reads the setting from its own registration file. A program
// that links the core without being the registered library (the simulator)
// finds no registration naming it; it takes the setting from the first
// registration file of the library instead (NAME and VENDOR ours, in name
// order), so that both sides agree.
#include <pwd.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "buildsettings.h"
#include "platform/settings.h"
#include "platform/simulator_folder.h"
#include "wformat.h"

namespace kx::platform {

namespace {

std::optional<std::string> FromLibraryRegistration() {
    if (const char* named = std::getenv("KEXPT432_REGISTRATION"); named && *named) return std::nullopt;
    std::string home;
    if (const char* h = std::getenv("HOME"); h && *h) home = h;
    else if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) home = pw->pw_dir;
    if (home.empty()) return std::nullopt;
    std::error_code ec;
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(home) / ".passthru", ec))
        if (entry.path().extension() == ".json") files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
        std::ifstream in(file);
        const nlohmann::json doc = nlohmann::json::parse(in, nullptr, /*allow_exceptions=*/false);
        if (!doc.is_object() || doc.value("NAME", std::string()) != build::kRegistrationName ||
            doc.value("VENDOR", std::string()) != build::kRegistrationVendor)
            continue;
        auto it = doc.find("SimulatorFolder");
        if (it != doc.end() && it->is_string() && !it->get<std::string>().empty()) return it->get<std::string>();
        return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace

std::filesystem::path SimulatorFolder() {
    if (auto set = ReadSettingString(eHive::CurrentUser, L"SimulatorFolder"); set && !set->empty())
        return std::filesystem::path(Narrow(*set));
    if (auto set = FromLibraryRegistration()) return std::filesystem::path(*set);
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime)
        return std::filesystem::path(runtime) / "kxsim";
    return std::filesystem::path("/tmp") / ("kxsim-" + std::to_string(static_cast<unsigned long>(getuid())));
}

bool SimulatorFolderTrusted(const std::filesystem::path& folder) {
    struct stat st {};
    if (lstat(folder.c_str(), &st) != 0) return false;
    return S_ISDIR(st.st_mode) && st.st_uid == getuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

bool PrepareSimulatorFolder(const std::filesystem::path& folder) {
    std::error_code ec;
    if (folder.has_parent_path()) std::filesystem::create_directories(folder.parent_path(), ec);
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
    return SimulatorFolderTrusted(folder);
}

}  // namespace kx::platform
