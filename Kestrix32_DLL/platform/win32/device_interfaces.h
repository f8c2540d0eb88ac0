// Helpers over the device installation functions, shared by the Windows
// device catalog, the arrival monitor and the selection dialog (and by the
// simulator, which registers its devices with the same interface class).
#pragma once

#include <windows.h>
#include <setupapi.h>

#include <string>
#include <vector>

#include "buildsettings.h"
#include "platform/interface_path.h"

namespace kx::platform {

inline GUID DeviceInterfaceClass() {
    GUID guid{};
    guid.Data1 = build::kInterfaceGuidData1;
    guid.Data2 = build::kInterfaceGuidData2;
    guid.Data3 = build::kInterfaceGuidData3;
    for (int i = 0; i < 8; ++i) guid.Data4[i] = build::kInterfaceGuidData4[i];
    return guid;
}

// The device instance ID of `device` in `set`: the needed length is asked
// first and the ID read into a buffer of that length; empty on failure.
inline std::wstring DeviceInstanceId(HDEVINFO set, SP_DEVINFO_DATA& device) {
    DWORD needed = 0;
    if (SetupDiGetDeviceInstanceIdW(set, &device, nullptr, 0, &needed) ||
        GetLastError() != ERROR_INSUFFICIENT_BUFFER || needed == 0)
        return {};
    std::vector<wchar_t> id(needed + 1, L'\0');
    if (!SetupDiGetDeviceInstanceIdW(set, &device, id.data(), needed, nullptr)) return {};
    return std::wstring(id.data());
}

// The device path of an interface and the instance ID of its device (and,
// when asked, the device's information in `set`). The detail buffer is
// sized as the system asks, so a long path is read whole.
inline bool InterfaceDetail(HDEVINFO set, SP_DEVICE_INTERFACE_DATA& data, std::wstring& path, std::wstring& instanceId,
                            SP_DEVINFO_DATA* deviceOut = nullptr) {
    DWORD needed = 0;
    SetupDiGetDeviceInterfaceDetailW(set, &data, nullptr, 0, &needed, nullptr);
    if (needed < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)) needed = 262;
    std::vector<std::uint8_t> buffer(needed + sizeof(wchar_t), 0);
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(buffer.data());
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    if (!SetupDiGetDeviceInterfaceDetailW(set, &data, detail, needed, nullptr, &device)) return false;
    path = detail->DevicePath;
    instanceId = DeviceInstanceId(set, device);
    if (deviceOut) *deviceOut = device;
    return !instanceId.empty();
}

// The instance ID of the device whose interface has `path` (as a device
// notification names it). The system is asked first; where it cannot open
// the interface by its path, the ID is read from the path's layout and
// spelt as the registered device of the driver's class (present or not)
// whose ID matches it regardless of case spells it, or as the path has it
// when none does. Empty when the path names no device either way.
inline std::wstring InstanceIdOfInterface(const wchar_t* path) {
    HDEVINFO set = SetupDiCreateDeviceInfoList(nullptr, nullptr);
    std::wstring id;
    if (set != INVALID_HANDLE_VALUE) {
        SP_DEVICE_INTERFACE_DATA data{};
        data.cbSize = sizeof data;
        if (SetupDiOpenDeviceInterfaceW(set, path, 0, &data)) {
            std::wstring detailPath;
            InterfaceDetail(set, data, detailPath, id);
        }
        SetupDiDestroyDeviceInfoList(set);
    }
    if (!id.empty()) return id;

    const std::wstring fromPath = InstanceIdFromInterfacePath(path);
    if (fromPath.empty()) return {};
    const GUID guid = DeviceInterfaceClass();
    HDEVINFO registered = SetupDiGetClassDevsW(&guid, nullptr, nullptr, DIGCF_DEVICEINTERFACE);
    if (registered == INVALID_HANDLE_VALUE) return fromPath;
    for (DWORD index = 0; id.empty(); ++index) {
        SP_DEVICE_INTERFACE_DATA data{};
        data.cbSize = sizeof data;
        if (!SetupDiEnumDeviceInterfaces(registered, nullptr, &guid, index, &data)) break;
        std::wstring interfacePath, instanceId;
        if (InterfaceDetail(registered, data, interfacePath, instanceId) &&
            SameInstanceIdIgnoringCase(instanceId, fromPath))
            id = instanceId;
    }
    SetupDiDestroyDeviceInfoList(registered);
    return id.empty() ? fromPath : id;
}

}  // namespace kx::platform
