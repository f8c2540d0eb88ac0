// The folder in which running simulators announce their devices (one file
// per present device), the same for the simulator and the library.
//
// The setting SimulatorFolder when it is set; otherwise, Linux:
// $XDG_RUNTIME_DIR/kxsim, or /tmp/kxsim-<uid> without XDG_RUNTIME_DIR;
// Windows: %LOCALAPPDATA%\Valtern\kxsim. The folder may not exist.
#pragma once

#include <string>

namespace kx::platform {

std::wstring SimulatorFolder();

}  // namespace kx::platform
