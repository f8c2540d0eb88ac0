// Device catalog on Linux: USB devices from sysfs, simulated devices from
// the simulator folder.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "buildsettings.h"
#include "platform/announcements.h"
#include "platform/device_catalog.h"
#include "platform/simulator_folder.h"
#include "wformat.h"

namespace kx::platform {

namespace fs = std::filesystem;

namespace {

// The USB devices of the system; KX_SYSFS_USB_DEVICES names another folder
// of the same layout (tests).
fs::path UsbDevicesFolder() {
    // A variable that is set but empty counts as unset.
    if (const char* other = std::getenv("KX_SYSFS_USB_DEVICES"); other && *other) return other;
    return "/sys/bus/usb/devices";
}

// Gives the first line without trailing blanks. A file that is missing or cannot be read gives an
// empty string, which callers take as "no such attribute".
std::string ReadAttribute(const fs::path& file) {
    std::ifstream in(file);
    std::string value;
    std::getline(in, value);
    while (!value.empty() && (value.back() == '\n' || value.back() == '\r' || value.back() == ' ')) value.pop_back();
    return value;
}

// Compares the number, not the text, so "3a7c" and "3A7C" both equal 0x3A7C. Empty text is refused
// first, since strtoul would turn it into 0, and the end check refuses trailing characters.
bool HexEquals(const std::string& text, std::uint16_t value) {
    if (text.empty() || text.size() > 4) return false;
    char* end = nullptr;
    const unsigned long parsed = std::strtoul(text.c_str(), &end, 16);
    return end && *end == '\0' && parsed == value;
}

// The device node of the first tty below one of the device's interfaces
// (<dev>:<cfg>.<if>/tty/ttyACM0, or <dev>:<cfg>.<if>/ttyUSB0 for a serial
// converter); empty when it has none.
std::string TtyOf(const fs::path& device) {
    std::error_code ec;
    // The colon keeps out devices plugged into a hub: for hub 1-2 the prefix "1-2:" matches the
    // interface 1-2:1.0 but not the child device 1-2.3.
    const std::string prefix = device.filename().string() + ":";
    for (fs::directory_iterator it(device, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.compare(0, prefix.size(), prefix) != 0) continue;
        // A separate error code, because an interface without a tty folder is normal and must not
        // end the outer loop over the remaining interfaces.
        std::error_code ec2;
        for (fs::directory_iterator t(it->path() / "tty", ec2), tend; !ec2 && t != tend; t.increment(ec2))
            return "/dev/" + t->path().filename().string();
        for (fs::directory_iterator t(it->path(), ec2), tend; !ec2 && t != tend; t.increment(ec2)) {
            const std::string sub = t->path().filename().string();
            if (sub.compare(0, 3, "tty") == 0) return "/dev/" + sub;
        }
    }
    return {};
}

// Four padded upper-case digits give the Windows form, so a product id of 0x432 is written
// PID_0432. Lookups compare this text exactly, so changing the format changes every device's
// identity.
std::wstring UsbInstanceId(const std::string& serialOrPort) {
    return wformat(L"USB\\VID_%04X&PID_%04X\\%s", static_cast<unsigned>(build::kUsbVendorId),
                   static_cast<unsigned>(build::kUsbProductId), Widen(serialOrPort));
}

struct sUsbDevice {
    std::wstring instanceId;
    std::string node;
    std::wstring arrival;
};

// Uses the error-code forms of the iterator, so a missing folder yields an empty list instead of
// an exception. A device unplugged during the scan reads as empty attributes and drops out at the
// id check.
std::vector<sUsbDevice> ScanUsb() {
    std::vector<sUsbDevice> out;
    std::error_code ec;
    for (fs::directory_iterator it(UsbDevicesFolder(), ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path dir = it->path();
        const std::string name = dir.filename().string();
        if (name.find(':') != std::string::npos) continue;  // an interface, not a device
        if (!HexEquals(ReadAttribute(dir / "idVendor"), build::kUsbVendorId) ||
            !HexEquals(ReadAttribute(dir / "idProduct"), build::kUsbProductId))
            continue;
        std::string node = TtyOf(dir);
        // Without a tty there is no path to open, so a device that is still enumerating appears
        // only once its node exists.
        if (node.empty()) continue;
        std::string serial = ReadAttribute(dir / "serial");
        // A backslash would add a part to the instance ID: SerialCandidate would read the serial
        // AB\12 back as AB. The sysfs name replaces such a serial as well as a missing one.
        if (serial.empty() || serial.find('\\') != std::string::npos) serial = name;
        // The kernel gives a new device number at each enumeration, so a reset that keeps serial
        // and node still changes this text, for instance from "usb 1.7" to "usb 1.8".
        out.push_back({UsbInstanceId(serial), node,
                       Widen("usb " + ReadAttribute(dir / "busnum") + "." + ReadAttribute(dir / "devnum"))});
    }
    return out;
}

// The simulator folder, when it belongs to this user and nobody else may write it.
fs::path TrustedSimulatorFolder() {
    const fs::path folder = SimulatorFolder();
    return SimulatorFolderTrusted(folder) ? folder : fs::path();
}

struct sSimDevice {
    sAnnouncement announcement;
    std::string node;
};

std::vector<sSimDevice> ScanSimulated() {
    std::vector<sSimDevice> out;
    for (sAnnouncement& a : ReadAnnouncements(TrustedSimulatorFolder())) {
        struct stat st {};
        const std::string node = a.endpoint.string();
        // stat follows symlinks, so a link left behind by a simulator whose pty has closed fails
        // here.
        if (node.empty() || ::stat(node.c_str(), &st) != 0) continue;  // the endpoint is gone
        struct stat fileStat {};
        // The announcement may have been removed since it was read; the device is then left out.
        if (::stat(a.file.c_str(), &fileStat) != 0) continue;
        // Inode and modification time together cover both ways of announcing anew: a replaced file
        // has another inode, one rewritten in place a later time.
        a.stamp = wformat(L"sim %llu %lld.%09ld", static_cast<unsigned long long>(fileStat.st_ino),
                          static_cast<long long>(fileStat.st_mtim.tv_sec), static_cast<long>(fileStat.st_mtim.tv_nsec));
        // `node` is a copy made earlier, so moving the announcement out does not affect it.
        out.push_back({std::move(a), node});
    }
    return out;
}

// Opens the device as the device port does (exclusively): a device that
// cannot be opened, or whose lock another open holds, is in use.
bool InUse(const std::string& node) {
    // O_NONBLOCK keeps the open from waiting for a carrier on a serial line, and O_NOCTTY keeps
    // the tty from becoming the process's controlling terminal.
    const int fd = ::open(node.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    // Covers the refusal caused by TIOCEXCL, but also a lack of permission or a node that has just
    // vanished.
    if (fd < 0) return true;
    // Catches a holder even when running as root, whose open succeeds despite TIOCEXCL. The close
    // below drops the lock again.
    const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
    ::close(fd);
    return locked;
}

sCatalogDevice Listed(const std::wstring& instanceId, const std::string& node) {
    sCatalogDevice d;
    d.instanceId = instanceId;
    d.path = fs::path(node).wstring();
    d.inUse = InUse(node);
    // A device without a serial shows its port here: USB\VID_3A7C&PID_0432\1-2.3 gives 1-2.3.
    d.serialNumber = SerialCandidate(instanceId);
    return d;
}

}  // namespace

// Opens each node in turn through Listed, so use it for showing devices; polling belongs to
// ListDevicePresence.
std::vector<sCatalogDevice> ListPresentDevices() {
    std::vector<sCatalogDevice> out;
    for (const sUsbDevice& d : ScanUsb()) out.push_back(Listed(d.instanceId, d.node));
    for (const sSimDevice& d : ScanSimulated()) out.push_back(Listed(d.announcement.instanceId, d.node));
    return out;
}

// USB devices are searched first, so one wins over a simulated device of the same ID, and the
// simulator folder is then not read.
std::optional<std::wstring> FindDevicePath(const std::wstring& instanceId) {
    for (const sUsbDevice& d : ScanUsb())
        if (d.instanceId == instanceId) return fs::path(d.node).wstring();
    for (const sSimDevice& d : ScanSimulated())
        if (d.announcement.instanceId == instanceId) return fs::path(d.node).wstring();
    return std::nullopt;
}

// Must stay free of opens: a watcher calls it every 50 ms, and the brief lock taken by InUse could
// make another program's open fail. The "usb" and "sim" prefixes keep the arrival texts of the two
// kinds distinct.
std::vector<sDevicePresence> ListDevicePresence() {
    std::vector<sDevicePresence> out;
    for (const sUsbDevice& d : ScanUsb()) out.push_back({d.instanceId, d.arrival, false});
    for (const sSimDevice& d : ScanSimulated()) out.push_back({d.announcement.instanceId, d.announcement.stamp, true});
    return out;
}

}  // namespace kx::platform
