// Simulator folder on Linux: the setting, $XDG_RUNTIME_DIR/kxsim or
// /tmp/kxsim-<uid>; trusted when owned by this user and not writable by
// group or others.
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/settings.h"
#include "platform/simulator_folder.h"
#include "wformat.h"

namespace kx::platform {

std::filesystem::path SimulatorFolder() {
    if (auto set = ReadSettingString(eHive::CurrentUser, L"SimulatorFolder"); set && !set->empty())
        return std::filesystem::path(Narrow(*set));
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
