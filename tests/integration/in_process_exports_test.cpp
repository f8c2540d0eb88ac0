// The library's exports against kxsim devices of this process, reached
// through the device catalog that the simulator installs: the library's own
// discovery, open, session and reflash code, without a pty or a named pipe.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cPassThruLibrary.h"
#include "firmware/carried_images.h"
#include "in_process_simulator.h"
#include "j2534.h"
#include "last_error.h"
#include "platform/device_catalog.h"
#include "session/vexa_codes.h"

namespace {

using kxsim::sDeviceConfig;

// Both CRCs are those of the images the library carries, so a device built here already holds
// current images. Tests that need an outdated one overwrite the firmware entry afterwards.
sDeviceConfig Healthy(const std::string& serial) {
    return kxsim::HealthyDevice(serial, kx::firmware::kCarriedBootloaderCrc, kx::firmware::kCarriedFirmwareCrc);
}

using kxtest::LastError;

class InProcessExports : public ::testing::Test {
protected:
    // A failed ASSERT leaves the test body before its PassThruClose, and the library's device list
    // outlives the test. Closing from a snapshot keeps the loop independent of the list that the
    // closes change.
    void TearDown() override {
        for (const auto& entry : kx::Library().Devices().snapshot()) PassThruClose(entry.first);
    }
};

TEST_F(InProcessExports, OpenReadVersionAndCloseByNameAndAddress) {
    kxtest::cInProcessSimulator rig("kxip", {Healthy("SIMRAXO010001230"), Healthy("SIMRAXO010004560")});
    struct sCase {
        const char* name;
        const char* serial;
    };
    // The short names carry characters 9 to 14 of the serial, counted from zero: 000456 out of
    // SIMRAXO010004560. The second row shows that leading zeros may be dropped, the third that the
    // full address is taken as a name too.
    const sCase cases[] = {
        {"RAXO #000456", "SIMRAXO010004560"},
        {"J2534-2:RAXO-123", "SIMRAXO010001230"},
        {"USB\\VID_3A7C&PID_0432\\SIMRAXO010004560", "SIMRAXO010004560"},
    };
    for (const sCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::uint32_t id = 0;
        ASSERT_EQ(PassThruOpen(const_cast<char*>(c.name), &id), STATUS_NOERROR) << LastError();
        char fw[80] = {}, dll[80] = {}, api[80] = {};
        ASSERT_EQ(PassThruReadVersion(id, fw, dll, api), STATUS_NOERROR) << LastError();
        // Both devices are present in every round and differ by serial, so the serial in the
        // firmware text shows which of them the name picked.
        EXPECT_NE(std::string(fw).find(std::string("SN: ") + c.serial), std::string::npos) << fw;
        EXPECT_EQ(std::string(api), "04.04");
        EXPECT_EQ(PassThruClose(id), STATUS_NOERROR) << LastError();
    }
    EXPECT_EQ(kx::Library().Devices().size(), 0u);
}

// A device list tests each device by opening it for a moment; the port
// open of a probe that meets such a moment (another thread's PassThruOpen
// listing the devices) still succeeds: the port is asked again for a moment.
// A device that stays open is refused.
TEST_F(InProcessExports, APortOpenMeetingADeviceTestedByAListingStillSucceeds) {
    kxtest::cInProcessSimulator rig("kxip", {Healthy("SIMRAXO010001230")});
    const auto devices = rig.Catalog()->ListPresentDevices();
    ASSERT_EQ(devices.size(), 1u);
    kx::platform::sPortOpenResult held = rig.Catalog()->OpenDevicePort(devices[0].path);
    ASSERT_NE(held.port, nullptr);
    EXPECT_EQ(rig.Catalog()->OpenDevicePort(devices[0].path).port, nullptr) << "a device that stays open";
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        held.port->Close();
    });
    EXPECT_NE(rig.Catalog()->OpenDevicePort(devices[0].path).port, nullptr);
    release.join();
}

TEST_F(InProcessExports, AnOpenDeviceIsInUseForTheWalk) {
    kxtest::cInProcessSimulator rig("kxip", {Healthy("SIMRAXO010001230")});
    std::uint32_t id = 0;
    // With a single device present, a null name can only mean that one.
    ASSERT_EQ(PassThruOpen(nullptr, &id), STATUS_NOERROR) << LastError();
    // Three null pointers fetch no entry; the walk's first device comes from the call after it.
    ASSERT_EQ(PassThruGetNextTorvane(nullptr, nullptr, nullptr), STATUS_NOERROR);
    char* name = nullptr;
    char* address = nullptr;
    std::uint32_t version = 0;
    ASSERT_EQ(PassThruGetNextTorvane(&name, &version, &address), STATUS_NOERROR);
    ASSERT_NE(name, nullptr);
    // Only the name gets the suffix. The address below stays the plain one.
    EXPECT_EQ(std::string(name), "RAXO #000123 (in use)");
    EXPECT_EQ(std::string(address), "USB\\VID_3A7C&PID_0432\\SIMRAXO010001230");
    EXPECT_EQ(PassThruClose(id), STATUS_NOERROR);
}

// The update resets the device and waits for it to come back: the arrival
// is seen through the installed catalog as well.
TEST_F(InProcessExports, AFirmwareUpdateRunsThroughTheResetAndTheReturn) {
    sDeviceConfig outdated = Healthy("SIMRAXO010001230");
    outdated.boards[0].status = kx::vexa::BOARDSTATUS_FIRMWARE;
    outdated.boards[0].firmware = kxsim::sImageState{true, 0x1234, 0x01020100};
    outdated.timing.rearrivalMs = 20;
    kxtest::cInProcessSimulator rig("kxip", {outdated});
    ASSERT_EQ(PassThruFirmwareUpdate("RAXO #000123", nullptr, 0), STATUS_NOERROR) << LastError();
    // Exactly one departure: the update reset the device once and did not have to repeat it.
    EXPECT_EQ(rig.Sim().Control([](kxsim::cSimDevice& d) { return d.Departures(); }), 1u);
    const char* details = nullptr;
    ASSERT_EQ(PassThruReadDetails("RAXO #000123", &details), STATUS_NOERROR) << LastError();
    EXPECT_NE(std::string(details).find("<Software Type=\"Firmware\" Version=\"1.2.2.0\" CRC=\"3c9e51a7\" IsOk=\"True\"/>"),
              std::string::npos)
        << details;
}

// The device returns from its reset listed before it takes an open, as a
// real device may while the system sets up its node: the first opens after
// the return fail, and the update goes on once one succeeds.
class cSlowToOpenCatalog final : public kx::platform::iDeviceCatalog {
public:
    // The device is held by reference, so its host must outlive every use of this catalog, while
    // the wrapped catalog is shared.
    cSlowToOpenCatalog(std::shared_ptr<iDeviceCatalog> inner, kxsim::cDeviceHost& device, int refusals)
        : m_inner(std::move(inner)), m_device(device), m_refusals(refusals) {}
    std::vector<kx::platform::sCatalogDevice> ListPresentDevices() override { return m_inner->ListPresentDevices(); }
    std::optional<std::wstring> FindDevicePath(const std::wstring& id) override { return m_inner->FindDevicePath(id); }
    std::vector<kx::platform::sDevicePresence> ListDevicePresence() override { return m_inner->ListDevicePresence(); }
    // Refusals start only after the first departure, so the open that begins the update goes
    // through. After that each call uses up one refusal until none is left, while the listing
    // calls keep showing the device.
    kx::platform::sPortOpenResult OpenDevicePort(const std::wstring& name) override {
        const bool returned = m_device.Control([](kxsim::cSimDevice& d) { return d.Departures() > 0; });
        if (returned && m_refusals > 0) {
            --m_refusals;
            ++refused;
            kx::platform::sPortOpenResult none;
            // The result carries a path and an error text but no port, which is how a failed open
            // looks to the caller.
            none.path = name;
            none.error = L"not ready";
            return none;
        }
        return m_inner->OpenDevicePort(name);
    }
    std::atomic<int> refused{0};

private:
    std::shared_ptr<iDeviceCatalog> m_inner;
    kxsim::cDeviceHost& m_device;
    std::atomic<int> m_refusals;
};

TEST_F(InProcessExports, ADeviceThatReturnsBeforeItOpensIsOpenedOnceItDoes) {
    sDeviceConfig outdated = Healthy("SIMRAXO010001230");
    outdated.boards[0].firmware = kxsim::sImageState{true, 0x1234, 0x01020100};
    outdated.timing.rearrivalMs = 20;
    kxtest::cInProcessSimulator rig("kxip", {outdated});
    auto slow = std::make_shared<cSlowToOpenCatalog>(rig.Catalog(), rig.Sim(), 3);
    // The rig has installed its own catalog by now, so the slow one has to go in after it and
    // wraps it.
    kx::platform::InstallDeviceCatalog(slow);
    const std::int32_t status = PassThruFirmwareUpdate("RAXO #000123", nullptr, 0);
    // The error text is fetched before any other call can replace it.
    const std::string text = LastError();
    // The rig's catalog goes back before the checks, because the slow one refers to a simulator
    // that ends with this test.
    kx::platform::InstallDeviceCatalog(rig.Catalog());
    EXPECT_EQ(status, STATUS_NOERROR) << text;
    // All three refusals were met, so the success came from a later attempt and not from a path
    // around OpenDevicePort.
    EXPECT_EQ(slow->refused.load(), 3);
    EXPECT_EQ(rig.Sim().Control([](kxsim::cSimDevice& d) { return d.Board(0).firmware.crc; }),
              kx::firmware::kCarriedFirmwareCrc);
}

}  // namespace
