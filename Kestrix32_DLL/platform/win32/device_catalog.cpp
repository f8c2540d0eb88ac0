// Device catalog on Windows: the driver's device interfaces through the
// device installation functions, and the named pipes of running simulators.
#include <windows.h>
#include <setupapi.h>

#include <vector>

#include "buildsettings.h"
#include "diag/log.h"
#include "platform/announcements.h"
#include "platform/device_catalog.h"
#include "platform/simulator_folder.h"
#include "platform/win32/device_interfaces.h"
#include "platform/win32/win32_error_text.h"
#include "wformat.h"

namespace kx::platform {

namespace {

// The driver's control request for the serial number: no input; a 32-byte
// answer holds 16 UTF-16LE characters.
constexpr DWORD kIoctlSerialNumber = 0x5500601C;

std::wstring DriverSerial(HANDLE device) {
    std::uint8_t answer[64] = {};
    DWORD returned = 0;
    if (!DeviceIoControl(device, kIoctlSerialNumber, nullptr, 0, answer, sizeof answer, &returned, nullptr) ||
        returned != 32)
        return {};
    std::wstring serial;
    for (int i = 0; i < 16; ++i) serial.push_back(static_cast<wchar_t>(answer[2 * i]));
    return serial;
}

// Whether a failed exclusive open means that another handle holds the
// device: a driver refuses a second open with a sharing violation or access
// denied, a pipe that has its one client with pipe busy. Any other failure
// (not found, and the like) means the device has gone since it was listed.
bool HeldElsewhere(DWORD error) {
    return error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED || error == ERROR_PIPE_BUSY;
}

struct sInterface {
    std::wstring path;
    std::wstring instanceId;
};

std::vector<sInterface> DriverInterfaces() {
    std::vector<sInterface> out;
    const GUID guid = DeviceInterfaceClass();
    HDEVINFO set = SetupDiGetClassDevsW(&guid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE) return out;
    for (DWORD index = 0;; ++index) {
        SP_DEVICE_INTERFACE_DATA data{};
        data.cbSize = sizeof data;
        if (!SetupDiEnumDeviceInterfaces(set, nullptr, &guid, index, &data)) {
            const DWORD error = GetLastError();
            if (error != ERROR_NO_MORE_ITEMS)
                Log().Line(L"   Last error %d %s", static_cast<int>(error), Win32ErrorText(error));
            break;
        }
        sInterface found;
        if (!InterfaceDetail(set, data, found.path, found.instanceId)) continue;
        if (found.instanceId.find(build::kUsbHardwareIdFragment) == std::wstring::npos) continue;
        out.push_back(std::move(found));
    }
    SetupDiDestroyDeviceInfoList(set);
    return out;
}

// A simulator's pipe exists when a client may connect to it now or once
// its current client has gone.
bool PipeExists(const std::wstring& pipe) {
    if (WaitNamedPipeW(pipe.c_str(), 1)) return true;
    const DWORD error = GetLastError();
    return error != ERROR_FILE_NOT_FOUND && error != ERROR_BAD_PATHNAME && error != ERROR_PATH_NOT_FOUND;
}

std::vector<sAnnouncement> SimulatedDevices() {
    std::vector<sAnnouncement> out;
    const std::filesystem::path folder = SimulatorFolder();
    if (!SimulatorFolderTrusted(folder)) return {};
    for (sAnnouncement& a : ReadAnnouncements(folder)) {
        WIN32_FILE_ATTRIBUTE_DATA attributes{};
        if (!GetFileAttributesExW(a.file.wstring().c_str(), GetFileExInfoStandard, &attributes)) continue;
        a.stamp = wformat(L"sim %08x%08x %08x%08x", attributes.ftCreationTime.dwHighDateTime,
                          attributes.ftCreationTime.dwLowDateTime, attributes.ftLastWriteTime.dwHighDateTime,
                          attributes.ftLastWriteTime.dwLowDateTime);
        out.push_back(std::move(a));
    }
    return out;
}

}  // namespace

std::vector<sCatalogDevice> ListPresentDevices() {
    std::vector<sCatalogDevice> out;
    for (const sInterface& i : DriverInterfaces()) {
        sCatalogDevice d;
        d.instanceId = i.instanceId;
        d.path = i.path;
        d.serialNumber = SerialCandidate(i.instanceId);
        HANDLE device = CreateFileW(i.path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (device == INVALID_HANDLE_VALUE) {
            if (!HeldElsewhere(GetLastError())) continue;
            d.inUse = true;
        } else {
            if (d.serialNumber.size() != 16) {
                std::wstring serial = DriverSerial(device);
                if (!serial.empty()) d.serialNumber = serial;
            }
            CloseHandle(device);
        }
        out.push_back(std::move(d));
    }
    for (const sAnnouncement& a : SimulatedDevices()) {
        sCatalogDevice d;
        d.instanceId = a.instanceId;
        d.path = a.endpoint.wstring();
        d.serialNumber = SerialCandidate(a.instanceId);
        // A simulator's pipe has one instance, which takes one client at a
        // time: it is free exactly when it waits for a client, and asking
        // that does not connect to it (a test open would, and would make the
        // simulator see a host come and go).
        if (WaitNamedPipeW(d.path.c_str(), 1)) {
            if (d.serialNumber.size() != 16 && a.serial.size() == 16) d.serialNumber = a.serial;
        } else {
            const DWORD error = GetLastError();
            if (error == ERROR_FILE_NOT_FOUND || error == ERROR_BAD_PATHNAME || error == ERROR_PATH_NOT_FOUND)
                continue;  // the endpoint is gone
            d.inUse = true;
        }
        out.push_back(std::move(d));
    }
    return out;
}

std::optional<std::wstring> FindDevicePath(const std::wstring& instanceId) {
    for (const sInterface& i : DriverInterfaces())
        if (i.instanceId == instanceId) return i.path;
    for (const sAnnouncement& a : SimulatedDevices())
        if (a.instanceId == instanceId && PipeExists(a.endpoint.wstring())) return a.endpoint.wstring();
    return std::nullopt;
}

std::vector<sDevicePresence> ListDevicePresence() {
    std::vector<sDevicePresence> out;
    for (const sInterface& i : DriverInterfaces()) out.push_back({i.instanceId, L"usb", false});
    for (const sAnnouncement& a : SimulatedDevices())
        if (PipeExists(a.endpoint.wstring())) out.push_back({a.instanceId, a.stamp, true});
    return out;
}

}  // namespace kx::platform
