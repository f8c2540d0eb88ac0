// The real dialogs from the library's templates, under a window system: a
// second thread finds each dialog, works it through window messages as a
// user would, and saves a picture of it into the working folder
// (<name>.bmp). The device discovery and the update run are fakes; the
// windows, controls, notifications and the modal loops are the system's.
#include <windows.h>

#include <commctrl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fake_dialog_services.h"
#include "firmware/CFirmwareUpdate.h"
#include "platform/dialogs.h"
#include "res/dialog_ids.h"
#include "ui/CSelectionBox.h"
#include "window_user.h"

using namespace kxtest;

namespace {

const std::wstring kIdFirst = L"USB\\VID_3A7C&PID_0432\\SIMRAXO010001230";   // RAXO #000123
const std::wstring kIdSecond = L"USB\\VID_3A7C&PID_0432\\SIMRAXO010004560";  // RAXO #000456

}  // namespace

TEST(SelectionDialogWindow, TheSecondDeviceIsChosenWithOk) {
    cFakeSelectionServices services;
    // Attached in the order 456, 123, while the dialog is expected to list 123 first. Row 1 is
    // therefore kIdSecond only if the list is put in order, which the check of seen.items
    // confirms.
    services.attached = {Attached(kIdSecond, 456), Attached(kIdFirst, 123)};
    sProbeOutcome two = Ready();
    // The second board reports 1234 where the details text wants beef. The test expects the device
    // to count as ready all the same, with OK enabled and the difference shown only in the board
    // details.
    two.boards[1] = Board(kx::vexa::BOARDTYPE_BIRCH, 0x1234);
    services.probe[kIdSecond] = two;
    cFakeUpdateRunner updater;
    kx::cDeviceList list;
    kx::CSelectionBox box(list, services, updater);

    // Filled by the user's thread and read by the test thread only after the join, so it needs no
    // lock. The two AtStart flags begin as true, the opposite of what is expected, so a value that
    // was never read cannot pass.
    struct {
        bool found = false;
        std::vector<std::wstring> items;
        bool okAtStart = true, updateAtStart = true;
        std::wstring textAtStart;
        bool okAfterChoice = false;
        std::wstring textAfterChoice;
        std::vector<std::wstring> boards;
        std::wstring details;
        bool picture = false;
    } seen;
    // Taken before the second thread starts: inside the lambda the same call would return the
    // user's thread, which owns no dialog.
    const DWORD dialogThread = GetCurrentThreadId();
    // The user has to be running before RunSelectionDialog, because that call keeps this thread in
    // the modal loop until a button ends it.
    std::thread user = User(dialogThread, [&] {
        HWND dialog = WaitForWindow(dialogThread, L"Select a Device 1.2.2");
        if (!dialog) return;
        seen.found = true;
        HWND devices = GetDlgItem(dialog, IDC_DEVICE_LIST);
        seen.items = ListItems(devices);
        seen.okAtStart = IsWindowEnabled(GetDlgItem(dialog, IDOK));
        seen.updateAtStart = IsWindowEnabled(GetDlgItem(dialog, IDC_UPDATE_FIRMWARE));
        seen.textAtStart = ControlText(dialog, IDC_STATE_TEXT);

        // Rows count from 0, so this picks the second device. The controls are read straight
        // afterwards without waiting, so the dialog must have reacted by the time SelectItem
        // returns.
        SelectItem(devices, 1);
        seen.okAfterChoice = IsWindowEnabled(GetDlgItem(dialog, IDOK));
        seen.textAfterChoice = ControlText(dialog, IDC_STATE_TEXT);
        HWND boards = GetDlgItem(dialog, IDC_BOARD_LIST);
        seen.boards = ListItems(boards);
        SelectItem(boards, 1);
        seen.details = ControlText(dialog, IDC_BOARD_DETAILS);

        // The picture comes before the click, since OK closes the window.
        seen.picture = SavePicture(dialog, "selection_dialog.bmp");
        Click(dialog, IDOK);
    });
    const bool ok = kx::platform::RunSelectionDialog(box);
    // The join comes before every ASSERT: a failed ASSERT returns from the test, and destroying a
    // thread that is still joinable ends the whole process.
    user.join();

    ASSERT_TRUE(seen.found) << "the selection dialog did not appear";
    EXPECT_EQ(seen.items, (std::vector<std::wstring>{L"RAXO #000123", L"RAXO #000456"}));
    EXPECT_FALSE(seen.okAtStart);
    EXPECT_FALSE(seen.updateAtStart);
    EXPECT_EQ(seen.textAtStart, L"Select a Kestrix then click OK");
    EXPECT_TRUE(seen.okAfterChoice);
    EXPECT_EQ(seen.textAfterChoice, L"This Kestrix is ready and can be selected.\r\n\r\n");
    EXPECT_EQ(seen.boards, (std::vector<std::wstring>{L"1:RAXO", L"2:Kestrix Birch"}));
    EXPECT_EQ(seen.details, L"Board 2: Kestrix Birch\r\n   B:1.1.8.0 / 0c0f\r\n"
                            L"   F:1.2.2.0 / 1234 (want: 1.2.2.0 / beef)\r\n");
    EXPECT_TRUE(seen.picture);

    EXPECT_TRUE(ok);
    ASSERT_NE(box.SelectedEntry(), nullptr);
    EXPECT_EQ(box.SelectedEntry()->instanceId, kIdSecond);
    // Checked while box still exists, so the count has to be back at zero when the dialog ends,
    // not when box is destroyed.
    EXPECT_EQ(services.liveSessions, 0);
}

TEST(SelectionDialogWindow, CancelChoosesNothing) {
    cFakeSelectionServices services;
    cFakeUpdateRunner updater;
    kx::cDeviceList list;
    kx::CSelectionBox box(list, services, updater);
    // Stays empty when the dialog is not found, which makes the comparison at the end fail.
    std::wstring text;
    const DWORD dialogThread = GetCurrentThreadId();
    std::thread user = User(dialogThread, [&] {
        HWND dialog = WaitForWindow(dialogThread, L"Select a Device 1.2.2");
        if (!dialog) return;
        text = ControlText(dialog, IDC_STATE_TEXT);
        // The close box: the dialog manager turns it into Cancel.
        SendMessageW(dialog, WM_CLOSE, 0, 0);
    });
    EXPECT_FALSE(kx::platform::RunSelectionDialog(box));
    user.join();
    EXPECT_EQ(text, L"Please connect a Kestrix to your computer");
}

// A catalog of simulated devices only: of the attached devices, those
// announced at the moment are present. The user's thread changes the
// announcements while the dialog's timer reads them.
class cSharedCatalog : public cFakeSelectionServices {
public:
    // Rebuilds the list from nothing on each call, so a device that is no longer announced drops
    // out. With 123 and 456 attached and only 456 announced, the result is 456 alone.
    void Enumerate(kx::cDeviceList& out) override {
        std::lock_guard<std::mutex> hold(m_lock);
        out.Clear();
        for (const kx::DeviceEntry& e : attached)
            if (std::find(simulated.begin(), simulated.end(), e.instanceId) != simulated.end()) out.Insert(e);
    }
    void Announce(std::vector<std::wstring> ids) {
        std::lock_guard<std::mutex> hold(m_lock);
        simulated = std::move(ids);
    }
    // The copy is made while the lock is held, so the caller can go through it while Announce
    // replaces the original.
    std::vector<std::wstring> SimulatedDevices() override {
        std::lock_guard<std::mutex> hold(m_lock);
        return simulated;
    }
    // The lock is held across the base call as well, so the announcement cannot change between the
    // check and the description. The mutex is not recursive: the base version must not call back
    // into an override that locks.
    std::optional<kx::DeviceEntry> DescribeDevice(const std::wstring& instanceId) override {
        std::lock_guard<std::mutex> hold(m_lock);
        if (std::find(simulated.begin(), simulated.end(), instanceId) == simulated.end()) return std::nullopt;
        return cFakeSelectionServices::DescribeDevice(instanceId);
    }

private:
    std::mutex m_lock;
};

TEST(SelectionDialogWindow, FollowsSimulatedDevicesComingAndGoing) {
    cSharedCatalog services;
    services.attached = {Attached(kIdFirst, 123), Attached(kIdSecond, 456)};
    // Set directly, without the lock, because the user's thread does not exist yet.
    services.simulated = {kIdFirst};
    cFakeUpdateRunner updater;
    kx::cDeviceList list;
    kx::CSelectionBox box(list, services, updater);

    struct {
        bool found = false;
        std::vector<std::wstring> atStart, afterArrival, afterRemoval;
    } seen;
    const DWORD dialogThread = GetCurrentThreadId();
    std::thread user = User(dialogThread, [&] {
        HWND dialog = WaitForWindow(dialogThread, L"Select a Device 1.2.2");
        if (!dialog) return;
        seen.found = true;
        HWND devices = GetDlgItem(dialog, IDC_DEVICE_LIST);
        seen.atStart = ListItems(devices);
        services.Announce({kIdFirst, kIdSecond});
        // The dialog picks up the change some time after Announce, so the row count is polled. If
        // the wait runs out, the list is read anyway and the comparison below shows what it held.
        WaitUntil([&] { return ListView_GetItemCount(devices) == 2; });
        seen.afterArrival = ListItems(devices);
        // The first device leaves, not the one just added, so the remaining row has to be 456; a
        // dialog that merely dropped its last row would fail.
        services.Announce({kIdSecond});
        WaitUntil([&] { return ListView_GetItemCount(devices) == 1; });
        seen.afterRemoval = ListItems(devices);
        Click(dialog, IDCANCEL);
    });
    EXPECT_FALSE(kx::platform::RunSelectionDialog(box));
    user.join();

    ASSERT_TRUE(seen.found) << "the selection dialog did not appear";
    EXPECT_EQ(seen.atStart, std::vector<std::wstring>{L"RAXO #000123"});
    EXPECT_EQ(seen.afterArrival, (std::vector<std::wstring>{L"RAXO #000123", L"RAXO #000456"}));
    EXPECT_EQ(seen.afterRemoval, std::vector<std::wstring>{L"RAXO #000456"});
}

TEST(FirmwareUpdateWindow, ShowsProgressAndEndsByItself) {
    // These three are declared before the runner because its callback refers to them.
    std::mutex lock;
    std::condition_variable changed;
    bool looked = false;

    cFakeUpdateRunner runner;
    runner.run = [&](kx::cPassThruState&, KX_PROGRESS_CALLBACK callback, std::uint32_t context,
                     const std::function<void()>& notice) {
        notice();
        callback(context, "01:board-1 - Firmware 0%", 0, 124236);
        // 62118 is exactly half of 124236, so the bar is expected to stand at 50.
        callback(context, "01:board-1 - Firmware 50%", 62118, 124236);
        std::unique_lock<std::mutex> hold(lock);
        // The worker stops here, which keeps the dialog at 50% for as long as the user needs. The
        // predicate also covers looked being set before the wait begins.
        changed.wait(hold, [&] { return looked; });
        callback(context, "01:board-1 - Firmware 100%", 124236, 124236);
    };
    const kx::DeviceEntry entry = Attached(kIdFirst, 123);

    struct {
        bool found = false;
        bool halfway = false;
        bool openAfterClose = false;
        bool picture = false;
    } seen;
    const DWORD dialogThread = GetCurrentThreadId();
    std::thread user = User(dialogThread, [&] {
        HWND dialog = WaitForWindow(dialogThread, L"Updating Firmware");
        if (dialog) {
            seen.found = true;
            seen.halfway = WaitUntil([&] {
                return ControlText(dialog, IDC_UPDATE_STATUS) == L"01:board-1 - Firmware 50%" &&
                       SendDlgItemMessageW(dialog, IDC_UPDATE_PROGRESS, PBM_GETPOS, 0, 0) == 50;
            });
            // The close box and Escape while the worker runs.
            SendMessageW(dialog, WM_CLOSE, 0, 0);
            // SendMessageW returns only after the dialog has handled the message, so the next line
            // sees the result of both attempts to close.
            SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
            seen.openAfterClose = IsWindow(dialog) && IsWindowVisible(dialog);
            seen.picture = SavePicture(dialog, "firmware_update_dialog.bmp");
        }
        // Done even when no dialog was found; otherwise the worker would wait forever and the
        // update would never end.
        std::lock_guard<std::mutex> hold(lock);
        looked = true;
        changed.notify_all();
    });
    {
        // The inner scope destroys the dialog object before the runner's calls and live count are
        // checked, so whatever its destructor does is included.
        kx::CFirmwareUpdate dialog(entry, nullptr, runner);
        kx::platform::RunFirmwareUpdateDialog(dialog, nullptr);
        EXPECT_TRUE(dialog.Ended());
    }
    user.join();

    ASSERT_TRUE(seen.found) << "the update dialog did not appear";
    EXPECT_TRUE(seen.halfway);
    EXPECT_TRUE(seen.openAfterClose);
    EXPECT_TRUE(seen.picture);
    EXPECT_EQ(runner.Calls(),
              (std::vector<std::wstring>{L"open " + kIdFirst, L"run " + kIdFirst + L" mode 0", L"destroy " + kIdFirst}));
    EXPECT_EQ(runner.Live(), 0);
}
