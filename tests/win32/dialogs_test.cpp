// The real dialogs from the library's templates, under a window system: a
// second thread finds each dialog, works it through window messages as a
// user would, and saves a picture of it into the working folder
// (<name>.bmp). The device discovery and the update run are fakes; the
// windows, controls, notifications and the modal loops are the system's.
#include <windows.h>

#include <commctrl.h>
#include <gtest/gtest.h>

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

using namespace kxtest;

namespace {

// A thread that plays the user next to the dialog's thread `dialogThread`,
// on its desktop (a new thread does not start on it by itself).
template <class Fn>
std::thread User(DWORD dialogThread, Fn&& play) {
    HDESK desktop = GetThreadDesktop(dialogThread);
    return std::thread([desktop, play = std::forward<Fn>(play)]() mutable {
        SetThreadDesktop(desktop);
        play();
    });
}

// Long enough for a slow first window under a fresh window system; the wait
// ends as soon as the window is there.
constexpr DWORD kWindowDeadlineMs = 30000;

struct sFind {
    const wchar_t* title;
    HWND found;
};

BOOL CALLBACK MatchTitle(HWND window, LPARAM data) {
    auto* find = reinterpret_cast<sFind*>(data);
    wchar_t text[128] = {};
    GetWindowTextW(window, text, 128);
    if (IsWindowVisible(window) && std::wstring(text) == find->title) {
        find->found = window;
        return FALSE;
    }
    return TRUE;
}

// The visible top-level window of `thread` with that title, or null once
// the deadline has passed.
HWND WaitForWindow(DWORD thread, const wchar_t* title) {
    const DWORD start = GetTickCount();
    while (GetTickCount() - start < kWindowDeadlineMs) {
        sFind find{title, nullptr};
        EnumThreadWindows(thread, &MatchTitle, reinterpret_cast<LPARAM>(&find));
        if (find.found) return find.found;
        Sleep(10);
    }
    return nullptr;
}

// Waits until `done` holds, checking it as the dialog's thread answers.
template <class Done>
bool WaitUntil(Done done) {
    const DWORD start = GetTickCount();
    while (!done()) {
        if (GetTickCount() - start >= kWindowDeadlineMs) return false;
        Sleep(10);
    }
    return true;
}

std::wstring ControlText(HWND dialog, int id) {
    wchar_t text[512] = {};
    GetDlgItemTextW(dialog, id, text, 512);
    return text;
}

std::vector<std::wstring> ListItems(HWND list) {
    std::vector<std::wstring> items;
    const int count = ListView_GetItemCount(list);
    for (int i = 0; i < count; ++i) {
        wchar_t text[128] = {};
        ListView_GetItemText(list, i, 0, text, 128);
        items.push_back(text);
    }
    return items;
}

// Selects one item as a click would: the list reports the change to the
// dialog before this returns.
void SelectItem(HWND list, int item) {
    LVITEMW state{};
    state.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    state.state = LVIS_SELECTED | LVIS_FOCUSED;
    SendMessageW(list, LVM_SETITEMSTATE, static_cast<WPARAM>(item), reinterpret_cast<LPARAM>(&state));
}

void Click(HWND dialog, int id) {
    SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(dialog, id)));
}

// The window as it is drawn now, frame included, as a 24-bit BMP file.
bool SavePicture(HWND window, const char* file) {
    RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN | RDW_UPDATENOW);
    RECT rect{};
    GetWindowRect(window, &rect);
    const int width = rect.right - rect.left;
    const int height = rect.bottom - rect.top;
    if (width <= 0 || height <= 0) return false;

    BITMAPINFOHEADER info{};
    info.biSize = sizeof info;
    info.biWidth = width;
    info.biHeight = height;  // bottom-up, as a BMP file stores it
    info.biPlanes = 1;
    info.biBitCount = 24;
    info.biCompression = BI_RGB;
    void* bits = nullptr;
    HDC source = GetWindowDC(window);
    HDC memory = CreateCompatibleDC(source);
    HBITMAP bitmap = CreateDIBSection(source, reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS, &bits, nullptr, 0);
    bool saved = false;
    if (bitmap) {
        HGDIOBJ old = SelectObject(memory, bitmap);
        BitBlt(memory, 0, 0, width, height, source, 0, 0, SRCCOPY);
        GdiFlush();
        const DWORD stride = (static_cast<DWORD>(width) * 3 + 3) & ~3u;
        info.biSizeImage = stride * static_cast<DWORD>(height);
        BITMAPFILEHEADER header{};
        header.bfType = 0x4D42;  // "BM"
        header.bfOffBits = sizeof header + sizeof info;
        header.bfSize = header.bfOffBits + info.biSizeImage;
        if (FILE* out = std::fopen(file, "wb")) {
            saved = std::fwrite(&header, sizeof header, 1, out) == 1 && std::fwrite(&info, sizeof info, 1, out) == 1 &&
                    std::fwrite(bits, info.biSizeImage, 1, out) == 1;
            saved = std::fclose(out) == 0 && saved;
        }
        SelectObject(memory, old);
        DeleteObject(bitmap);
    }
    DeleteDC(memory);
    ReleaseDC(window, source);
    return saved;
}

const std::wstring kIdFirst = L"USB\\VID_3A7C&PID_0432\\SIMRAXO010001230";   // RAXO #000123
const std::wstring kIdSecond = L"USB\\VID_3A7C&PID_0432\\SIMRAXO010004560";  // RAXO #000456

}  // namespace

TEST(SelectionDialogWindow, TheSecondDeviceIsChosenWithOk) {
    cFakeDeviceServices services;
    services.attached = {Attached(kIdSecond, 456), Attached(kIdFirst, 123)};
    sProbeOutcome two = Ready();
    two.boards[1] = Board(kx::vexa::BOARDTYPE_BIRCH, 0x1234);
    services.probe[kIdSecond] = two;
    cFakeUpdateRunner updater;
    kx::cDeviceList list;
    kx::CSelectionBox box(list, services, updater);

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
    const DWORD dialogThread = GetCurrentThreadId();
    std::thread user = User(dialogThread, [&] {
        HWND dialog = WaitForWindow(dialogThread, L"Select a Device 1.2.2");
        if (!dialog) return;
        seen.found = true;
        HWND devices = GetDlgItem(dialog, IDC_DEVICE_LIST);
        seen.items = ListItems(devices);
        seen.okAtStart = IsWindowEnabled(GetDlgItem(dialog, IDOK));
        seen.updateAtStart = IsWindowEnabled(GetDlgItem(dialog, IDC_UPDATE_FIRMWARE));
        seen.textAtStart = ControlText(dialog, IDC_STATE_TEXT);

        SelectItem(devices, 1);
        seen.okAfterChoice = IsWindowEnabled(GetDlgItem(dialog, IDOK));
        seen.textAfterChoice = ControlText(dialog, IDC_STATE_TEXT);
        HWND boards = GetDlgItem(dialog, IDC_BOARD_LIST);
        seen.boards = ListItems(boards);
        SelectItem(boards, 1);
        seen.details = ControlText(dialog, IDC_BOARD_DETAILS);

        seen.picture = SavePicture(dialog, "selection_dialog.bmp");
        Click(dialog, IDOK);
    });
    const bool ok = kx::platform::RunSelectionDialog(box);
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
    EXPECT_EQ(services.liveSessions, 0);
}

TEST(SelectionDialogWindow, CancelChoosesNothing) {
    cFakeDeviceServices services;
    cFakeUpdateRunner updater;
    kx::cDeviceList list;
    kx::CSelectionBox box(list, services, updater);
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

TEST(FirmwareUpdateWindow, ShowsProgressAndEndsByItself) {
    std::mutex lock;
    std::condition_variable changed;
    bool looked = false;

    cFakeUpdateRunner runner;
    runner.run = [&](kx::cPassThruState&, KX_PROGRESS_CALLBACK callback, std::uint32_t context,
                     const std::function<void()>& notice) {
        notice();
        callback(context, "01:board-1 - Firmware 0%", 0, 124236);
        callback(context, "01:board-1 - Firmware 50%", 62118, 124236);
        std::unique_lock<std::mutex> hold(lock);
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
            SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
            seen.openAfterClose = IsWindow(dialog) && IsWindowVisible(dialog);
            seen.picture = SavePicture(dialog, "firmware_update_dialog.bmp");
        }
        std::lock_guard<std::mutex> hold(lock);
        looked = true;
        changed.notify_all();
    });
    {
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
