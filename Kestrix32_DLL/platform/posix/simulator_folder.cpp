#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/settings.h"
#include "platform/simulator_folder.h"
#include "wformat.h"

namespace kx::platform {

std::wstring SimulatorFolder() {
    if (auto named = ReadSettingString(eHive::CurrentUser, L"SimulatorFolder"); named && !named->empty()) return *named;
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime)
        return Widen(std::string(runtime) + "/kxsim");
    return Widen("/tmp/kxsim-" + std::to_string(::getuid()));
}

}  // namespace kx::platform
