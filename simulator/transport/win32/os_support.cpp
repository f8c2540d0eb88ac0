// Process identity and the system transport on Windows: the named pipe.
#include <windows.h>

#include "transport/os_support.h"
#include "transport/win32/pipe_transport.h"
#include "transport/win32/usb_registry.h"

namespace kxsim {

std::uint32_t CurrentProcessId() { return static_cast<std::uint32_t>(GetCurrentProcessId()); }

std::string SystemEndpointPath(const std::string& serial, const std::string&) { return "\\\\.\\pipe\\kxsim-" + serial; }

std::unique_ptr<cTransport> MakeSystemTransport(const std::string& serial, const std::string& folder) {
    return std::make_unique<cPipeTransport>(SystemEndpointPath(serial, folder));
}

std::unique_ptr<iDevicePresentation> MakeUsbRegistryPresentation(std::string*) {
    return std::make_unique<cUsbRegistryPresentation>();
}

bool UsbRegistryByDefault() {
    // wine's ntdll has an export of its own that Windows' lacks.
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

}  // namespace kxsim
