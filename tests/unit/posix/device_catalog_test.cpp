// The device catalog on Linux: the simulator folder's permissions, the
// sysfs tree of USB devices, and the name of a device whose instance ID
// carries no device number (Linux has no driver to ask for the serial).
#include "platform/device_catalog.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "api/device_discovery.h"
#include "device_catalog_fixture.h"
#include "platform/arrival_monitor.h"

namespace fs = std::filesystem;
using namespace kx;
using kxtest::DeviceCatalog;
using kxtest::SimInstanceId;

TEST_F(DeviceCatalog, AShortSerialInTheInstanceIdShowsNoNumber) {
    const auto endpoint = Endpoint("SIMRAXO010004560");
    Announce("SIMRAXO010004560", endpoint, "SIM456");
    cDeviceList list;
    Enumerate(list);
    ASSERT_EQ(list.Size(), 1u);
    EXPECT_EQ(list[0].instanceId, SimInstanceId("SIM456"));
    EXPECT_EQ(DisplayName(list[0]), L"RAXO #??????");
}
TEST_F(DeviceCatalog, AFolderThatOthersMayWriteIsIgnored) {
    const auto endpoint = Endpoint("SIMRAXO010001230");
    Announce("SIMRAXO010001230", endpoint);
    fs::permissions(m_folder, fs::perms::group_write, fs::perm_options::add);
    cDeviceList list;
    Enumerate(list);
    EXPECT_TRUE(list.Empty());
    fs::permissions(m_folder, fs::perms::group_write, fs::perm_options::remove);
    Enumerate(list);
    EXPECT_EQ(list.Size(), 1u);
}

TEST_F(DeviceCatalog, UsbDevicesFromSysfs) {
    const fs::path sysfs = m_root / "sysfs";
    auto device = [&](const std::string& name, const char* vendor, const char* product, const char* serial,
                      const std::string& tty) {
        const fs::path dir = sysfs / name;
        fs::create_directories(dir);
        std::ofstream(dir / "idVendor") << vendor << "\n";
        std::ofstream(dir / "idProduct") << product << "\n";
        if (serial) std::ofstream(dir / "serial") << serial << "\n";
        std::ofstream(dir / "busnum") << "1\n";
        std::ofstream(dir / "devnum") << "7\n";
        if (!tty.empty()) fs::create_directories(dir / (name + ":1.0") / "tty" / tty);
    };
    device("1-2", "3a7c", "0432", "ABCDEFGH00007770", "ttyACM7");
    device("1-3", "3a7c", "0432", nullptr, "ttyACM8");
    device("1-4", "3a7c", "0433", "ABCDEFGH00008880", "ttyACM9");  // another product
    device("1-5", "3a7c", "0432", "ABCDEFGH00009990", "");         // no tty
    fs::create_directories(sysfs / "1-2:1.0");                     // an interface entry
    cDeviceList list;
    Enumerate(list);
    ASSERT_EQ(list.Size(), 2u);
    EXPECT_EQ(list[0].instanceId, L"USB\\VID_3A7C&PID_0432\\1-3");
    EXPECT_EQ(DisplayName(list[0]), L"RAXO #?????? (in use)");  // /dev/ttyACM8 cannot be opened here
    EXPECT_EQ(list[1].instanceId, L"USB\\VID_3A7C&PID_0432\\ABCDEFGH00007770");
    EXPECT_EQ(DisplayName(list[1]), L"RAXO #000777 (in use)");
    EXPECT_EQ(platform::FindDevicePath(L"USB\\VID_3A7C&PID_0432\\ABCDEFGH00007770"), L"/dev/ttyACM7");

    // A device enumerated anew (another device number) is a new arrival.
    auto monitor = platform::CreateArrivalMonitor(L"USB\\VID_3A7C&PID_0432\\ABCDEFGH00007770");
    EXPECT_FALSE(monitor->WaitForArrival(0));
    std::ofstream(sysfs / "1-2" / "devnum") << "8\n";
    EXPECT_TRUE(monitor->WaitForArrival(5000));
}
