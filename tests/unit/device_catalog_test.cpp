// The device catalog and the arrival monitor over simulated devices that
// the tests announce themselves (an announcement file and an endpoint). The
// cases of one system are in posix/ and win32/.
#include "platform/device_catalog.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <string>

#include "api/device_discovery.h"
#include "device_catalog_fixture.h"
#include "eventually.h"
#include "platform/arrival_monitor.h"

namespace fs = std::filesystem;
using namespace kx;
using kxtest::DeviceCatalog;
using kxtest::SimInstanceId;

namespace {

// The process's catalog, watched: it tells when a presence list asked for
// after a given moment has been made, so a test knows that an arrival
// monitor has looked (monitors watch presence through the catalog).
class cWatchedCatalog : public platform::iDeviceCatalog {
public:
    explicit cWatchedCatalog(std::shared_ptr<platform::iDeviceCatalog> inner) : m_inner(std::move(inner)) {}

    std::vector<platform::sCatalogDevice> ListPresentDevices() override { return m_inner->ListPresentDevices(); }
    std::optional<std::wstring> FindDevicePath(const std::wstring& id) override { return m_inner->FindDevicePath(id); }
    platform::sPortOpenResult OpenDevicePort(const std::wstring& name) override {
        return m_inner->OpenDevicePort(name);
    }
    std::vector<platform::sDevicePresence> ListDevicePresence() override {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            ++m_started;
        }
        std::vector<platform::sDevicePresence> list = m_inner->ListDevicePresence();
        {
            std::lock_guard<std::mutex> guard(m_lock);
            ++m_finished;
        }
        m_changed.notify_all();
        return list;
    }

    // Lists begun so far; a later AwaitListAfter(mark) waits for one begun after it.
    std::uint64_t Mark() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_started;
    }
    // Waits until a list begun after `mark` is complete (lists are made one
    // after another by the one monitor waiting); false after 10 s.
    bool AwaitListAfter(std::uint64_t mark) {
        std::unique_lock<std::mutex> guard(m_lock);
        return m_changed.wait_for(guard, std::chrono::seconds(10), [&] { return m_finished > mark; });
    }

private:
    std::shared_ptr<platform::iDeviceCatalog> m_inner;
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::uint64_t m_started = 0;
    std::uint64_t m_finished = 0;
};

// Installs a cWatchedCatalog over the process's catalog for its lifetime.
class cCatalogWatch {
public:
    cCatalogWatch()
        : m_catalog(std::make_shared<cWatchedCatalog>(platform::DeviceCatalog())),
          m_previous(platform::InstallDeviceCatalog(m_catalog)) {}
    ~cCatalogWatch() { platform::InstallDeviceCatalog(m_previous); }
    cWatchedCatalog& operator*() { return *m_catalog; }
    cWatchedCatalog* operator->() { return m_catalog.get(); }

private:
    std::shared_ptr<cWatchedCatalog> m_catalog;
    std::shared_ptr<platform::iDeviceCatalog> m_previous;
};

// The arrival stamp the catalog lists for `id`; empty when it is absent.
std::wstring ArrivalStamp(const std::wstring& id) {
    for (const platform::sDevicePresence& p : platform::DeviceCatalog()->ListDevicePresence())
        if (p.instanceId == id) return p.arrival;
    return L"";
}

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

TEST_F(DeviceCatalog, TheMonitorSeesADeviceLeaveAndReturn) {
    const std::string serial = "SIMRAXO010001230";
    const std::wstring id = SimInstanceId(serial);
    const auto endpoint = Endpoint(serial);
    Announce(serial, endpoint);

    // Present at creation and still there: no arrival, the wait times out.
    auto stays = platform::CreateArrivalMonitor(id);
    EXPECT_FALSE(stays->WaitForArrival(150));

    // Leaves and comes back while the monitor waits: the device leaves once
    // the waiting monitor has looked, and returns once it has seen it gone.
    {
        cCatalogWatch watch;
        auto monitor = platform::CreateArrivalMonitor(id);
        const std::uint64_t created = watch->Mark();
        auto replug = std::async(std::launch::async, [&] {
            if (!watch->AwaitListAfter(created)) return false;
            Withdraw(serial);
            if (!watch->AwaitListAfter(watch->Mark())) return false;
            Announce(serial, endpoint);
            return true;
        });
        EXPECT_TRUE(monitor->WaitForArrival(10000));
        EXPECT_TRUE(replug.get()) << "the monitor never looked";
    }

    // Announced anew faster than a poll could see it gone: still an arrival.
    // The new announcement must differ from the one the monitor saw at its
    // creation (a file's time can repeat within the file system's clock tick).
    auto quick = platform::CreateArrivalMonitor(id);
    const std::wstring before = ArrivalStamp(id);
    ASSERT_TRUE(kxtest::Eventually([&] {
        Announce(serial, endpoint);
        return ArrivalStamp(id) != before;
    }));
    EXPECT_TRUE(quick->WaitForArrival(10000));

    // Another device's arrival is not the target's.
    auto other = platform::CreateArrivalMonitor(SimInstanceId("SIMRAXO010009990"));
    const auto second = Endpoint("SIMRAXO010004440");
    Announce("SIMRAXO010004440", second);
    EXPECT_FALSE(other->WaitForArrival(150));
}
