// PassThruOpen of the built library, loaded as an application loads it,
// with the dialogs it shows on its own: kxsim devices of this process on
// their named pipes, found through the USB device registry (their
// announcements hidden from the library), and DialogInhibit 0 in HKCU. A second thread plays the user (or only watches, for the
// update dialog, which ends by itself) and saves a picture of each dialog
// into the working folder (<name>.bmp).
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "dialog_fixtures.h"
#include "firmware/carried_images.h"
#include "j2534.h"
#include "kxsim.h"
#include "library_loader.h"
#include "res/dialog_ids.h"
#include "session/vexa_codes.h"
#include "system_simulator.h"
#include "window_user.h"

namespace fs = std::filesystem;
using namespace kxtest;

namespace {

using OpenFn = std::int32_t(KX_STDCALL*)(void*, std::uint32_t*);
using CloseFn = std::int32_t(KX_STDCALL*)(std::uint32_t);
using ReadVersionFn = std::int32_t(KX_STDCALL*)(std::uint32_t, char*, char*, char*);
using LastErrorFn = std::int32_t(KX_STDCALL*)(char*);

constexpr const char* kSerial123 = "SIMRAXO010001230";
constexpr const char* kSerial456 = "SIMRAXO010004560";

// Waits of this test: long enough for a first window under a fresh window
// system and for an update over a named pipe; each ends as soon as its
// condition holds.
constexpr DWORD kDialogDeadlineMs = 15000;
constexpr DWORD kUpdateDeadlineMs = 30000;

BOOL CALLBACK CancelVisible(HWND window, LPARAM) {
    if (IsWindowVisible(window)) PostMessageW(window, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    return TRUE;
}

// Asks every visible window of `thread` to close until `returned` holds or
// the deadline passes: a dialog the user's thread did not get to must not
// keep PassThruOpen from returning.
void CloseEverythingUntil(DWORD thread, const std::atomic<bool>& returned) {
    const DWORD start = GetTickCount();
    while (!returned && GetTickCount() - start < kDialogDeadlineMs) {
        EnumThreadWindows(thread, &CancelVisible, 0);
        Sleep(50);
    }
}

class OpenDialogs : public ::testing::Test {
protected:
    void SetUp() override {
        // The folder follows from LOCALAPPDATA unless the registry names one,
        // and a default device name would keep the dialog away.
        m_rig = std::make_unique<kxtest::cSystemSimulator>("kxod");
        m_folderSetting.Remove();
        m_defaultName.Remove();
        ASSERT_TRUE(m_inhibit.SetDword(0));

        m_lib = std::make_unique<cLoadedLibrary>(LibraryPath());
        ASSERT_TRUE(m_lib->Loaded()) << LibraryPath();
        m_open = m_lib->Get<OpenFn>("PassThruOpen");
        m_close = m_lib->Get<CloseFn>("PassThruClose");
        m_readVersion = m_lib->Get<ReadVersionFn>("PassThruReadVersion");
        m_lastError = m_lib->Get<LastErrorFn>("PassThruGetLastError");
        ASSERT_TRUE(m_open && m_close && m_readVersion && m_lastError);
    }
    void TearDown() override {
        if (m_opened && m_close) m_close(*m_opened);
        m_lib.reset();
        m_rig.reset();
    }

    void Start(std::vector<kxsim::sDeviceConfig> devices) { ASSERT_TRUE(m_rig->Start(std::move(devices))); }
    kxsim::cDeviceHost& Sim(std::size_t i) { return m_rig->Sim(i); }

    // PassThruOpen(NULL) on this thread while `play` runs on a second one,
    // which is joined before this returns; its DeviceID is closed at the end
    // of the test.
    template <class Play>
    std::int32_t OpenWhile(Play&& play, std::uint32_t& id) {
        std::atomic<bool> returned{false};
        const DWORD dialogThread = GetCurrentThreadId();
        std::thread user = User(dialogThread, [&, dialogThread] {
            play(dialogThread);
            CloseEverythingUntil(dialogThread, returned);
        });
        const std::int32_t status = m_open(nullptr, &id);
        returned = true;
        user.join();
        if (status == STATUS_NOERROR) m_opened = id;
        return status;
    }

    std::string LastError() {
        char text[80] = {};
        m_lastError(text);
        return text;
    }
    std::string FirmwareText(std::uint32_t id) {
        char fw[80] = {}, dll[80] = {}, api[80] = {};
        EXPECT_EQ(m_readVersion(id, fw, dll, api), STATUS_NOERROR) << LastError();
        return fw;
    }

private:
    std::unique_ptr<kxtest::cSystemSimulator> m_rig;
    cSavedValue m_inhibit{L"DialogInhibit"};
    cSavedValue m_defaultName{L"CommPortIpAddr"};
    cSavedValue m_folderSetting{L"SimulatorFolder"};
    std::unique_ptr<cLoadedLibrary> m_lib;
    OpenFn m_open = nullptr;
    CloseFn m_close = nullptr;
    ReadVersionFn m_readVersion = nullptr;
    LastErrorFn m_lastError = nullptr;
    std::optional<std::uint32_t> m_opened;
};

}  // namespace

TEST_F(OpenDialogs, TwoDevicesTheUserChoosesTheSecondInTheSelectionDialog) {
    ASSERT_NO_FATAL_FAILURE(Start({Healthy(kSerial123), Healthy(kSerial456)}));
    struct {
        bool found = false;
        std::vector<std::wstring> items;
        bool okAfterChoice = false;
        bool picture = false;
    } seen;
    std::uint32_t id = 0;
    const std::int32_t status = OpenWhile(
        [&](DWORD dialogThread) {
            HWND dialog = WaitForWindow(dialogThread, L"Select a Device 1.2.2", kDialogDeadlineMs);
            if (!dialog) return;
            seen.found = true;
            HWND devices = GetDlgItem(dialog, IDC_DEVICE_LIST);
            WaitUntil([&] { return ListView_GetItemCount(devices) == 2; }, kDialogDeadlineMs);
            seen.items = ListItems(devices);
            SelectItem(devices, 1);
            seen.okAfterChoice =
                WaitUntil([&] { return IsWindowEnabled(GetDlgItem(dialog, IDOK)) != FALSE; }, kDialogDeadlineMs);
            seen.picture = SavePicture(dialog, "open_selection_dialog.bmp");
            Click(dialog, seen.okAfterChoice ? IDOK : IDCANCEL);
        },
        id);

    ASSERT_TRUE(seen.found) << "the selection dialog did not appear";
    EXPECT_EQ(seen.items, (std::vector<std::wstring>{L"RAXO #000123", L"RAXO #000456"}));
    EXPECT_TRUE(seen.okAfterChoice);
    EXPECT_TRUE(seen.picture);
    ASSERT_EQ(status, STATUS_NOERROR) << LastError();
    EXPECT_EQ(FirmwareText(id), "RAXO FW:1.2.2.0 BL:1.1.8.0 SN: SIMRAXO010004560");
    EXPECT_TRUE(Sim(1).Control([](kxsim::cSimDevice& d) { return d.HostHasOpen() && d.DeviceOpen(); }));
    EXPECT_TRUE(Sim(0).WaitFor([](const kxsim::cSimDevice& d) { return !d.HostHasOpen(); }, 2000))
        << "the device not chosen is still held";
}

TEST_F(OpenDialogs, ADeviceThatNeedsAnUpdateIsUpdatedUnderTheProgressDialog) {
    // One answer halfway through the image comes late, so that the picture
    // shows the bar standing part of the way.
    kxsim::sDeviceConfig device = Outdated(kSerial123);
    device.timing.reflashBlock = 512;
    kxsim::sFaultRule late;
    late.command = kx::vexa::cReflashBoard;
    late.action = kxsim::eFaultAction::Delay;
    late.delayMs = 1500;
    late.skip = 8;
    device.faults.push_back(late);
    ASSERT_NO_FATAL_FAILURE(Start({device}));
    struct {
        bool found = false;
        bool progressed = false;
        bool picture = false;
        bool ended = false;
    } seen;
    std::uint32_t id = 0;
    const std::int32_t status = OpenWhile(
        [&](DWORD dialogThread) {
            HWND dialog = WaitForWindow(dialogThread, L"Updating Firmware", kDialogDeadlineMs);
            if (!dialog) return;
            seen.found = true;
            // The bar part of the way and at rest: the same position twice.
            LRESULT last = -1;
            seen.progressed = WaitUntil(
                [&] {
                    if (!IsWindow(dialog)) return true;
                    const LRESULT now = SendDlgItemMessageW(dialog, IDC_UPDATE_PROGRESS, PBM_GETPOS, 0, 0);
                    const bool resting = now > 0 && now < 100 && now == last;
                    last = now;
                    if (!resting) Sleep(100);
                    return resting;
                },
                kUpdateDeadlineMs) &&
                              IsWindow(dialog);
            if (seen.progressed) seen.picture = SavePicture(dialog, "open_update_dialog.bmp");
            seen.ended = WaitUntil([&] { return !IsWindow(dialog); }, kUpdateDeadlineMs);
        },
        id);

    ASSERT_TRUE(seen.found) << "the update dialog did not appear";
    EXPECT_TRUE(seen.progressed);
    EXPECT_TRUE(seen.picture);
    EXPECT_TRUE(seen.ended);
    ASSERT_EQ(status, STATUS_NOERROR) << LastError();
    EXPECT_EQ(FirmwareText(id), "RAXO FW:1.2.2.0 BL:1.1.8.0 SN: SIMRAXO010001230");
    const kxsim::sSimBoardSlot main = Sim(0).Control([](kxsim::cSimDevice& d) { return d.Board(0); });
    EXPECT_TRUE(main.firmware.valid);
    EXPECT_EQ(main.firmware.crc, kx::firmware::kCarriedFirmwareCrc);
    EXPECT_EQ(main.status, kx::vexa::BOARDSTATUS_FIRMWARE);
}

// The selection dialog follows devices that leave and come back while it is
// open. Their announcements are hidden from the library, so the dialog
// learns of both only through WM_DEVICECHANGE, as with a real device.
TEST_F(OpenDialogs, TheSelectionDialogRemovesAnUnpluggedDeviceAndAddsItAgainOnItsReturn) {
    ASSERT_NO_FATAL_FAILURE(Start({Healthy(kSerial123), Healthy(kSerial456)}));
    struct {
        bool found = false;
        std::vector<std::wstring> before, unplugged, replugged;
    } seen;
    std::uint32_t id = 0;
    OpenWhile(
        [&](DWORD dialogThread) {
            HWND dialog = WaitForWindow(dialogThread, L"Select a Device 1.2.2", kDialogDeadlineMs);
            if (!dialog) return;
            seen.found = true;
            HWND devices = GetDlgItem(dialog, IDC_DEVICE_LIST);
            WaitUntil([&] { return ListView_GetItemCount(devices) == 2; }, kDialogDeadlineMs);
            seen.before = ListItems(devices);
            Sim(1).Control([](kxsim::cSimDevice& d) { d.Unplug(); });
            WaitUntil([&] { return ListView_GetItemCount(devices) == 1; }, kDialogDeadlineMs);
            seen.unplugged = ListItems(devices);
            Sim(1).Control([](kxsim::cSimDevice& d) { d.Replug(); });
            WaitUntil([&] { return ListView_GetItemCount(devices) == 2; }, kDialogDeadlineMs);
            seen.replugged = ListItems(devices);
            Click(dialog, IDCANCEL);
        },
        id);

    ASSERT_TRUE(seen.found) << "the selection dialog did not appear";
    const std::vector<std::wstring> both{L"RAXO #000123", L"RAXO #000456"};
    EXPECT_EQ(seen.before, both);
    EXPECT_EQ(seen.unplugged, std::vector<std::wstring>{L"RAXO #000123"});
    EXPECT_EQ(seen.replugged, both);
}
