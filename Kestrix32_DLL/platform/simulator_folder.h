// Simulator folder service: where running simulators (kxsim) announce the
// devices they simulate, one JSON file per present device, and where the
// device catalog looks for them. Both sides take the folder from here.
//
// The folder is the setting "SimulatorFolder" (HKCU on Windows, the
// registration file on Linux) when set; otherwise, on Linux,
// $XDG_RUNTIME_DIR/kxsim, or /tmp/kxsim-<uid> without XDG_RUNTIME_DIR; on
// Windows, %LOCALAPPDATA%\Valtern\kxsim.
//
// Contract: no call throws or logs.
#pragma once

#include <filesystem>

namespace kx::platform {

std::filesystem::path SimulatorFolder();

// Whether announcements in `folder` may be believed: on Linux the folder is
// a directory owned by the current user that nobody else may write (so no
// other user can plant devices in it); on Windows, a directory.
bool SimulatorFolderTrusted(const std::filesystem::path& folder);

// Creates the folder when it is missing, private to the current user on
// Linux (mode 0700). True when it exists as a trusted folder afterwards.
bool PrepareSimulatorFolder(const std::filesystem::path& folder);

}  // namespace kx::platform
