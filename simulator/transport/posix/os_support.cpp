// Process identity and the system transport on Linux: the pty.
#include <unistd.h>

#include "transport/os_support.h"
#include "host/presentation.h"
#include "transport/posix/pty_transport.h"

namespace kxsim {

std::uint32_t CurrentProcessId() { return static_cast<std::uint32_t>(getpid()); }

// Plain joining: folder "/tmp/kx" and serial "SIMRAXO010001230" give
// "/tmp/kx/SIMRAXO010001230.tty". MakeSystemTransport builds its link path here too, so the two
// agree.
std::string SystemEndpointPath(const std::string& serial, const std::string& folder) {
    return folder + "/" + serial + ".tty";
}

std::unique_ptr<cTransport> MakeSystemTransport(const std::string& serial, const std::string& folder) {
    return std::make_unique<cPtyTransport>(SystemEndpointPath(serial, folder));
}

// Null is the normal result here, and `error` may be null when the caller does not want the
// reason.
std::unique_ptr<iDevicePresentation> MakeUsbRegistryPresentation(std::string* error) {
    if (error) *error = "a USB device registry of simulated devices exists only on Windows";
    return nullptr;
}

bool UsbRegistryByDefault() { return false; }

}  // namespace kxsim
