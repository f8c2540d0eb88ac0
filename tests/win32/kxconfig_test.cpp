// kxconfig's dialog on the built library, loaded as kxconfig.exe loads it,
// with kxsim devices of this process on their named pipes: the attached
// devices with their firmware state, Update Firmware under the library's own
// progress dialog, and the settings read from and written to the registry
// values the library reads. A second thread plays the user and saves a
// picture of each window into the working folder (<name>.bmp).
#include <windows.h>

#include <commctrl.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "config_dialog.h"
#include "config_ids.h"
#include "dialog_fixtures.h"
#include "library_loader.h"
#include "passthru_api.h"
#include "system_simulator.h"
#include "window_user.h"

using namespace kxtest;

namespace {

constexpr DWORD kDeadlineMs = 30000;

void SetString(const wchar_t* name, const std::wstring& value) {
    RegSetKeyValueW(HKEY_CURRENT_USER, kVendorKey, name, REG_SZ, value.c_str(),
                    static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
}

std::optional<DWORD> Dword(const wchar_t* name) {
    DWORD value = 0, size = sizeof value;
    if (RegGetValueW(HKEY_CURRENT_USER, kVendorKey, name, RRF_RT_REG_DWORD, nullptr, &value, &size) != ERROR_SUCCESS)
        return std::nullopt;
    return value;
}
bool Exists(const wchar_t* name) {
    return RegGetValueW(HKEY_CURRENT_USER, kVendorKey, name, RRF_RT_ANY, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
}

// The rows of the device list, each cell.
std::vector<std::vector<std::wstring>> Rows(HWND list) {
    std::vector<std::vector<std::wstring>> rows;
    for (int i = 0; i < ListView_GetItemCount(list); ++i) {
        std::vector<std::wstring> row;
        for (int c = 0; c < 5; ++c) {
            wchar_t text[160] = {};
            ListView_GetItemText(list, i, c, text, 160);
            row.push_back(text);
        }
        rows.push_back(row);
    }
    return rows;
}

void Post(HWND dialog, int id) {
    PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(dialog, id)));
}

}  // namespace

TEST(KxConfig, DevicesFirmwareUpdateAndSettings) {
    // The dialog's settings, and those that keep the library's dialogs
    // away, as the test wants them; all put back afterwards.
    cSavedValue debug(L"DebugEnable"), inhibit(L"DialogInhibit"), ignore(L"IgnoreVersions"),
        defaultName(L"CommPortIpAddr"), folder(L"SimulatorFolder");
    kxtest::cSystemSimulator rig("kxcf");
    folder.Remove();
    debug.SetDword(0);
    inhibit.SetDword(0);
    ignore.Remove();
    SetString(L"CommPortIpAddr", L"RAXO #000999");
    ASSERT_TRUE(rig.Start({Healthy("SIMRAXO010001230"), Outdated("SIMRAXO010004560")}));

    const kxtool::cPassThruApi api(LibraryPath());
    struct {
        bool found = false;
        std::vector<std::vector<std::wstring>> before, after;
        std::wstring defaultDevice, statusAfterUpdate;
        bool debugChecked = true, inhibitChecked = true, ignoreChecked = true;
        bool updateDialog = false, updateEnded = false;
        bool pictures = true;
    } seen;
    const DWORD dialogThread = GetCurrentThreadId();
    std::thread user = User(dialogThread, [&] {
        HWND dialog = WaitForWindow(dialogThread, L"RAXO Configuration", kDeadlineMs);
        if (!dialog) return;
        seen.found = true;
        HWND list = GetDlgItem(dialog, IDC_DEVICES);
        seen.before = Rows(list);
        seen.defaultDevice = ControlText(dialog, IDC_DEFAULTDEVICE);
        seen.debugChecked = IsDlgButtonChecked(dialog, IDC_DEBUGLOG) == BST_CHECKED;
        seen.inhibitChecked = IsDlgButtonChecked(dialog, IDC_DIALOGINHIBIT) == BST_CHECKED;
        seen.ignoreChecked = IsDlgButtonChecked(dialog, IDC_IGNOREVERSIONS) == BST_CHECKED;
        seen.pictures = SavePicture(dialog, "kxconfig_devices.bmp");

        // Update Firmware on the outdated device: the library's own dialog
        // comes and ends by itself, and the list shows the device current.
        SelectItem(list, 1);
        Post(dialog, IDC_UPDATE);
        HWND update = WaitForWindow(dialogThread, L"Updating Firmware", kDeadlineMs);
        seen.updateDialog = update != nullptr;
        if (update) seen.pictures = SavePicture(update, "kxconfig_update.bmp") && seen.pictures;
        seen.updateEnded = WaitUntil([&] { return ControlText(dialog, IDC_STATUS).find(L"firmware updated") !=
                                                  std::wstring::npos; },
                                     kDeadlineMs);
        seen.statusAfterUpdate = ControlText(dialog, IDC_STATUS);
        seen.after = Rows(list);

        // The settings changed and saved with OK.
        SendDlgItemMessageW(dialog, IDC_DEBUGLOG, BM_SETCHECK, BST_CHECKED, 0);
        SendDlgItemMessageW(dialog, IDC_DIALOGINHIBIT, BM_SETCHECK, BST_CHECKED, 0);
        SendDlgItemMessageW(dialog, IDC_IGNOREVERSIONS, BM_SETCHECK, BST_CHECKED, 0);
        SetDlgItemTextW(dialog, IDC_DEFAULTDEVICE, L"");
        seen.pictures = SavePicture(dialog, "kxconfig_settings.bmp") && seen.pictures;
        Post(dialog, IDOK);
    });
    const INT_PTR result = kxconfig::RunConfigDialog(GetModuleHandleW(nullptr), api);
    user.join();

    ASSERT_TRUE(seen.found) << "the dialog did not appear";
    using Row = std::vector<std::wstring>;
    ASSERT_EQ(seen.before.size(), 2u);
    EXPECT_EQ(seen.before[0], (Row{L"RAXO #000123", L"SIMRAXO010001230", L"1.2.2.0", L"1.1.8.0", L"up to date"}));
    EXPECT_EQ(seen.before[1][0], L"RAXO #000456");
    EXPECT_EQ(seen.before[1][4], L"update needed (firmware invalid)");
    EXPECT_EQ(seen.defaultDevice, L"RAXO #000999");
    EXPECT_FALSE(seen.debugChecked);
    EXPECT_FALSE(seen.inhibitChecked);
    EXPECT_FALSE(seen.ignoreChecked);
    EXPECT_TRUE(seen.updateDialog) << "the library's update dialog did not appear";
    EXPECT_TRUE(seen.updateEnded) << seen.statusAfterUpdate;
    ASSERT_EQ(seen.after.size(), 2u);
    EXPECT_EQ(seen.after[1], (Row{L"RAXO #000456", L"SIMRAXO010004560", L"1.2.2.0", L"1.1.8.0", L"up to date"}));
    EXPECT_TRUE(seen.pictures);

    EXPECT_EQ(result, IDOK);
    EXPECT_EQ(Dword(L"DebugEnable"), std::optional<DWORD>(1));
    EXPECT_EQ(Dword(L"DialogInhibit"), std::optional<DWORD>(1));
    EXPECT_EQ(Dword(L"IgnoreVersions"), std::optional<DWORD>(1));
    EXPECT_FALSE(Exists(L"CommPortIpAddr")) << "an empty default device is no default device";
}
