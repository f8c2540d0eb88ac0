// Device catalog service: the Kestrix devices present on this computer,
// real USB devices and the devices of running simulators.
//
// Real devices. Windows: the present interfaces of the driver's interface
// class (build::kInterfaceGuid...) whose device instance ID contains the
// USB hardware-ID fragment. Linux: the USB devices in sysfs with the
// vendor and product id of the build settings that have a tty; their
// instance ID is made in the Windows form, USB\VID_3A7C&PID_0432\<serial>,
// with the sysfs name (1-2.3) in place of a serial that the device lacks.
//
// Simulated devices: the announcement files of the simulator folder
// (platform/simulator_folder.h), each listed while its endpoint exists
// (Linux: the pty symlink resolves; Windows: the named pipe exists). On
// Linux the folder is ignored unless it belongs to the user and nobody else
// may write it.
//
// Contract: no call throws; a device whose data cannot be read is left out.
// An unexpected end of the system's interface list is logged as "   Last
// error %d %s". Entries come in the system's order and one device may be
// listed once per interface; ordering and merging are the caller's.
//
// The library reaches devices through the process's catalog
// (DeviceCatalog()): the system's, unless a program that links the library
// has installed another (InstallDeviceCatalog), as a simulator of its own
// process does to serve its devices without any system endpoint. Every
// lookup, listing, arrival watch and device open goes through it, so the
// rest of the library cannot tell the two apart.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/device_port.h"

namespace kx::platform {

struct sCatalogDevice {
    std::wstring instanceId;  // USB\VID_...&PID_...\...
    std::wstring path;        // what the device port opens
    // Opening the path for exclusive reading and writing failed: another
    // program, or this one, holds the device. On Windows only a refusal
    // for that reason counts (sharing violation, access denied, pipe busy);
    // a device whose open fails otherwise has gone since it was found and
    // is not listed.
    bool inUse = false;
    // The instance ID's third part when it has 16 characters; otherwise,
    // on Windows, the serial number that the driver reports for a device
    // that is not in use (for a simulated device its announcement's serial
    // stands in for the driver's answer); otherwise the third part as it is.
    std::wstring serialNumber;
};

// Every present device, each tested for use by one exclusive open (which is
// closed again at once); a simulator's named pipe is asked instead whether
// it waits for a client, which does not connect to it.
std::vector<sCatalogDevice> ListPresentDevices();

// The path of the present device `instanceId`, found without opening it;
// none when the device is not present.
std::optional<std::wstring> FindDevicePath(const std::wstring& instanceId);

// The part between the second and the third backslash of an instance ID
// (USB\VID_3A7C&PID_0432\<this>\...); empty when there is none.
inline std::wstring SerialCandidate(const std::wstring& instanceId) {
    const std::size_t first = instanceId.find(L'\\');
    if (first == std::wstring::npos) return {};
    const std::size_t second = instanceId.find(L'\\', first + 1);
    if (second == std::wstring::npos) return {};
    const std::size_t third = instanceId.find(L'\\', second + 1);
    return instanceId.substr(second + 1, third == std::wstring::npos ? std::wstring::npos : third - second - 1);
}


// One present device and a text that changes whenever it arrives anew
// (re-enumerated after a reset, or announced again by its simulator).
struct sDevicePresence {
    std::wstring instanceId;
    std::wstring arrival;
    bool simulated = false;  // announced by a simulator, not a USB device
};
// Lists what is present without opening any device: for watching.
std::vector<sDevicePresence> ListDevicePresence();

// The devices a process can reach, and the way to open one. The functions
// above (and OpenDevicePort, platform/device_port.h) are the system's
// catalog; another keeps their contract. Called from any thread.
class iDeviceCatalog {
public:
    virtual ~iDeviceCatalog() = default;
    virtual std::vector<sCatalogDevice> ListPresentDevices() = 0;
    virtual std::optional<std::wstring> FindDevicePath(const std::wstring& instanceId) = 0;
    virtual std::vector<sDevicePresence> ListDevicePresence() = 0;
    // Opens a path this catalog listed (or a name as it stands).
    virtual sPortOpenResult OpenDevicePort(const std::wstring& name) = 0;
};

// The catalog in use. The caller's reference keeps it alive while it runs,
// even when another is installed meanwhile.
std::shared_ptr<iDeviceCatalog> DeviceCatalog();

// Makes `catalog` the process's catalog (null: the system's again) and
// returns the one it replaces. Sessions opened before keep their ports.
std::shared_ptr<iDeviceCatalog> InstallDeviceCatalog(std::shared_ptr<iDeviceCatalog> catalog);

}  // namespace kx::platform
