// The device catalog and the arrival monitor over simulated devices that
// the tests announce themselves (an announcement file and an endpoint), and
// on Linux over a sysfs tree of USB devices.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>


#include "api/device_discovery.h"
#include "catalog_endpoint.h"
#include "platform/arrival_monitor.h"
#include "platform/device_catalog.h"
#include "platform/simulator_folder.h"
#include "scratch_folder.h"
#include "test_settings.h"
#include "wformat.h"

namespace fs = std::filesystem;
using namespace kx;

namespace {

std::wstring SimInstanceId(const std::string& serial) { return L"USB\\VID_3A7C&PID_0432\\" + Widen(serial); }

class DeviceCatalog : public ::testing::Test {
protected:
    void SetUp() override {
        m_scratch = std::make_unique<kxtest::cScratchFolder>("kxdc");
        m_root = m_scratch->Path();
        m_settings = std::make_unique<kxtest::cTestSettings>(m_root);
        m_folder = m_settings->Folder();
        ASSERT_TRUE(platform::PrepareSimulatorFolder(m_folder));
        ASSERT_EQ(fs::path(platform::SimulatorFolder()), m_folder);
    }
    void TearDown() override {
        m_settings.reset();
        m_scratch.reset();
    }
    std::unique_ptr<kxtest::cCatalogEndpoint> Endpoint(const std::string& serial) {
        return kxtest::cCatalogEndpoint::Create(m_folder, serial);
    }

    // Writes (again) the announcement of `serial`, as the simulator does:
    // a temporary file renamed into place.
    void Announce(const std::string& serial, const std::unique_ptr<kxtest::cCatalogEndpoint>& endpoint,
                  const std::string& instanceSerial = "") {
        const std::string id = "USB\\\\VID_3A7C&PID_0432\\\\" + (instanceSerial.empty() ? serial : instanceSerial);
        std::string path = endpoint->Path().u8string();
        std::string escaped;
        for (char c : path) {
            if (c == '\\') escaped += '\\';
            escaped += c;
        }
        const fs::path tmp = m_folder / (serial + ".json.tmp");
        std::ofstream(tmp) << "{ \"instance_id\": \"" << id << "\", \"serial\": \"" << serial << "\", \"path\": \""
                           << escaped << "\", \"pid\": 1 }\n";
        fs::rename(tmp, m_folder / (serial + ".json"));
    }
    void Withdraw(const std::string& serial) { fs::remove(m_folder / (serial + ".json")); }

    std::unique_ptr<kxtest::cScratchFolder> m_scratch;
    std::unique_ptr<kxtest::cTestSettings> m_settings;
    fs::path m_root, m_folder;
};

}  // namespace

TEST_F(DeviceCatalog, NothingAnnouncedGivesAnEmptyList) {
    cDeviceList list;
    list.Insert(DeviceEntry{});  // emptied first
    Enumerate(list);
    EXPECT_TRUE(list.Empty());
}

TEST_F(DeviceCatalog, SimulatedDevicesInInstanceIdOrderWithTheirNames) {
    const auto second = Endpoint("SIMRAXO010002220");
    const auto first = Endpoint("SIMRAXO010001110");
    Announce("SIMRAXO010002220", second);
    Announce("SIMRAXO010001110", first);
    cDeviceList list;
    Enumerate(list);
    ASSERT_EQ(list.Size(), 2u);
    EXPECT_EQ(list[0].instanceId, SimInstanceId("SIMRAXO010001110"));
    EXPECT_EQ(DisplayName(list[0]), L"RAXO #000111");
    EXPECT_EQ(DisplayName(list[1]), L"RAXO #000222");
    for (const DeviceEntry& e : list) {
        EXPECT_FALSE(e.inUse);
        EXPECT_TRUE(e.noVehiclePower);
        EXPECT_TRUE(e.needsUpdate);
        EXPECT_EQ(e.boards[0].type, 0);
    }
    EXPECT_EQ(platform::FindDevicePath(SimInstanceId("SIMRAXO010001110")), first->Path().wstring());
    EXPECT_FALSE(platform::FindDevicePath(SimInstanceId("SIMRAXO010009990")));
}

TEST_F(DeviceCatalog, AHeldDeviceIsInUse) {
    const auto endpoint = Endpoint("SIMRAXO010001230");
    Announce("SIMRAXO010001230", endpoint);
    ASSERT_TRUE(endpoint->Hold());
    cDeviceList list;
    Enumerate(list);
    ASSERT_EQ(list.Size(), 1u);
    EXPECT_TRUE(list[0].inUse);
    EXPECT_EQ(DisplayName(list[0]), L"RAXO #000123 (in use)");
    endpoint->Release();
    Enumerate(list);
    ASSERT_EQ(list.Size(), 1u);
    EXPECT_FALSE(list[0].inUse);
}

TEST_F(DeviceCatalog, AShortSerialInTheInstanceId) {
    // Windows asks the driver (for a simulated device: its announcement's
    // serial); Linux has no such request and shows no number.
    const auto endpoint = Endpoint("SIMRAXO010004560");
    Announce("SIMRAXO010004560", endpoint, "SIM456");
    cDeviceList list;
    Enumerate(list);
    ASSERT_EQ(list.Size(), 1u);
    EXPECT_EQ(list[0].instanceId, SimInstanceId("SIM456"));
#if defined(_WIN32)
    EXPECT_EQ(DisplayName(list[0]), L"RAXO #000456");
#else
    EXPECT_EQ(DisplayName(list[0]), L"RAXO #??????");
#endif
}

TEST_F(DeviceCatalog, AnnouncementsThatDoNotNameAPresentDeviceAreLeftOut) {
    {
        const auto gone = Endpoint("SIMRAXO010007770");
        Announce("SIMRAXO010007770", gone);
    }  // the endpoint is gone, its file stays
    std::ofstream(m_folder / "broken.json") << "{ \"instance_id\": ";
    std::ofstream(m_folder / "other.json")
        << "{ \"instance_id\": \"USB\\\\VID_1234&PID_5678\\\\X\", \"serial\": \"X\", \"path\": \"x\" }";
    std::ofstream(m_folder / "notes.txt") << "not an announcement";
    cDeviceList list;
    Enumerate(list);
    EXPECT_TRUE(list.Empty());
}

#if !defined(_WIN32)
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
    fs::create_directories(sysfs / "1-2:1.0");                      // an interface entry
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
#endif

TEST_F(DeviceCatalog, TheMonitorSeesADeviceLeaveAndReturn) {
    const std::string serial = "SIMRAXO010001230";
    const std::wstring id = SimInstanceId(serial);
    const auto endpoint = Endpoint(serial);
    Announce(serial, endpoint);

    // Present at creation and still there: no arrival, the wait times out.
    auto stays = platform::CreateArrivalMonitor(id);
    EXPECT_FALSE(stays->WaitForArrival(150));

    // Leaves and comes back while the monitor waits.
    auto monitor = platform::CreateArrivalMonitor(id);
    auto replug = std::async(std::launch::async, [&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        Withdraw(serial);
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        Announce(serial, endpoint);
    });
    EXPECT_TRUE(monitor->WaitForArrival(10000));
    replug.get();

    // Announced anew faster than a poll could see it gone: still an arrival.
    auto quick = platform::CreateArrivalMonitor(id);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    Announce(serial, endpoint);
    EXPECT_TRUE(quick->WaitForArrival(10000));

    // Another device's arrival is not the target's.
    auto other = platform::CreateArrivalMonitor(SimInstanceId("SIMRAXO010009990"));
    const auto second = Endpoint("SIMRAXO010004440");
    Announce("SIMRAXO010004440", second);
    EXPECT_FALSE(other->WaitForArrival(150));
}
