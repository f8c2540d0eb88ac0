#include "config_dialog.h"

#include <commctrl.h>
#include <shellapi.h>

#include <string>
#include <vector>

#include "config_ids.h"
#include "config_settings.h"
#include "details.h"
#include "devices.h"
#include "errors.h"

namespace kxconfig {

namespace {

std::wstring Wide(const std::string& text) {
    if (text.empty()) return L"";
    const int n = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), &wide[0], n);
    return wide;
}

std::string Narrow(const std::wstring& text) {
    if (text.empty()) return "";
    const int n = WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string narrow(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), &narrow[0], n, nullptr, nullptr);
    return narrow;
}

// One row of the device list.
struct sRow {
    kxtool::sListedDevice device;
    std::string serial, firmware, bootloader, state;
    bool current = false;
};

// The firmware state of a device from its details document: "up to date"
// when every board's bootloader and firmware pass the library's checks,
// otherwise which one of the main board does not.
void FillFromDetails(const kxtool::details::sDevice& d, sRow& row) {
    row.serial = d.serial;
    if (d.boards.empty()) {
        row.state = "no boards";
        return;
    }
    const kxtool::details::sBoard& main = d.boards.front();
    row.firmware = main.firmware.present ? main.firmware.version : "-";
    row.bootloader = main.bootloader.present ? main.bootloader.version : "-";
    row.current = true;
    std::string what;
    for (const auto& b : d.boards) {
        if (!b.bootloader.ok) what = "bootloader";
        if (!b.firmware.ok) what = what.empty() ? "firmware" : what + " and firmware";
        if (!what.empty()) break;
    }
    row.current = what.empty();
    row.state = row.current ? "up to date" : "update needed (" + what + " invalid)";
}

class cConfigDialog {
public:
    explicit cConfigDialog(const kxtool::cPassThruApi& api) : m_api(api) {}

    static INT_PTR CALLBACK Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
        if (message == WM_INITDIALOG) SetWindowLongPtrW(window, DWLP_USER, lParam);
        auto* self = reinterpret_cast<cConfigDialog*>(GetWindowLongPtrW(window, DWLP_USER));
        if (!self) return FALSE;
        switch (message) {
            case WM_INITDIALOG: self->Init(window); return TRUE;
            case WM_COMMAND: return self->Command(LOWORD(wParam));
            case WM_NOTIFY: {
                const auto* header = reinterpret_cast<const NMHDR*>(lParam);
                if (header->idFrom == IDC_DEVICES && header->code == LVN_ITEMCHANGED) self->EnableUpdate();
                return FALSE;
            }
            default: return FALSE;
        }
    }

private:
    void Init(HWND window) {
        m_window = window;
        SetDlgItemTextW(window, IDC_LIBRARY, (L"Library: " + m_api.Path().wstring()).c_str());
        HWND list = GetDlgItem(window, IDC_DEVICES);
        ListView_SetExtendedListViewStyle(list, LVS_EX_FULLROWSELECT);
        const struct {
            const wchar_t* title;
            int width;
        } columns[] = {{L"Device", 100}, {L"Serial", 125}, {L"Firmware", 62}, {L"Bootloader", 68}, {L"State", 200}};
        for (int i = 0; i < static_cast<int>(sizeof columns / sizeof columns[0]); ++i) {
            LVCOLUMNW c{};
            c.mask = LVCF_TEXT | LVCF_WIDTH;
            c.pszText = const_cast<wchar_t*>(columns[i].title);
            c.cx = columns[i].width;
            ListView_InsertColumn(list, i, &c);
        }
        const sSettings s = ReadSettings();
        CheckDlgButton(window, IDC_DEBUGLOG, s.debugLog ? BST_CHECKED : BST_UNCHECKED);
        CheckDlgButton(window, IDC_DIALOGINHIBIT, s.dialogInhibit ? BST_CHECKED : BST_UNCHECKED);
        CheckDlgButton(window, IDC_IGNOREVERSIONS, s.ignoreVersions ? BST_CHECKED : BST_UNCHECKED);
        SetDlgItemTextW(window, IDC_DEFAULTDEVICE, s.defaultDevice.c_str());
        Refresh();
    }

    INT_PTR Command(int id) {
        switch (id) {
            case IDC_REFRESH: Refresh(); return TRUE;
            case IDC_UPDATE: Update(); return TRUE;
            case IDC_OPENLOGS: OpenLogs(); return TRUE;
            case IDC_APPLY: Save(); return TRUE;
            case IDOK:
                if (Save()) EndDialog(m_window, IDOK);
                return TRUE;
            case IDCANCEL: EndDialog(m_window, IDCANCEL); return TRUE;
            default: return FALSE;
        }
    }

    void Status(const std::wstring& text) { SetDlgItemTextW(m_window, IDC_STATUS, text.c_str()); }

    // The devices afresh: the library's walk, then each device's details.
    void Refresh() {
        HWND list = GetDlgItem(m_window, IDC_DEVICES);
        ListView_DeleteAllItems(list);
        m_rows.clear();
        try {
            for (const auto& device : kxtool::ListDevices(m_api)) {
                sRow row;
                row.device = device;
                if (device.inUse) {
                    row.state = "in use by another program";
                } else {
                    const char* details = nullptr;
                    const std::int32_t status = m_api.Exports().ReadDetails(device.name.c_str(), &details);
                    if (status == STATUS_NOERROR && details)
                        FillFromDetails(kxtool::details::Parse(details), row);
                    else
                        row.state = m_api.LastError();
                }
                m_rows.push_back(row);
            }
            Status(m_rows.empty() ? L"No Kestrix attached." : std::to_wstring(m_rows.size()) + L" device(s) attached.");
        } catch (const std::exception& e) {
            Status(Wide(e.what()));
        }
        for (std::size_t i = 0; i < m_rows.size(); ++i) {
            const sRow& r = m_rows[i];
            std::wstring cells[] = {Wide(r.device.name), Wide(r.serial.empty() ? "-" : r.serial),
                                    Wide(r.firmware.empty() ? "-" : r.firmware),
                                    Wide(r.bootloader.empty() ? "-" : r.bootloader), Wide(r.state)};
            LVITEMW item{};
            item.mask = LVIF_TEXT;
            item.iItem = static_cast<int>(i);
            item.pszText = &cells[0][0];
            ListView_InsertItem(list, &item);
            for (int c = 1; c < 5; ++c) ListView_SetItemText(list, static_cast<int>(i), c, &cells[c][0]);
        }
        if (!m_rows.empty()) ListView_SetItemState(list, 0, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
        EnableUpdate();
    }

    int Selected() const { return ListView_GetNextItem(GetDlgItem(m_window, IDC_DEVICES), -1, LVNI_SELECTED); }

    void EnableUpdate() {
        const int i = Selected();
        EnableWindow(GetDlgItem(m_window, IDC_UPDATE),
                     i >= 0 && i < static_cast<int>(m_rows.size()) && !m_rows[static_cast<std::size_t>(i)].device.inUse);
    }

    // Opening the device is what brings its firmware up to date: the library
    // finds that it needs new firmware and runs its own update dialog.
    void Update() {
        const int i = Selected();
        if (i < 0 || i >= static_cast<int>(m_rows.size())) return;
        const std::string name = m_rows[static_cast<std::size_t>(i)].device.name;
        const bool wasCurrent = m_rows[static_cast<std::size_t>(i)].current;
        Status(Wide(name) + L": opening, the library updates what needs it ...");
        std::uint32_t id = 0;
        const std::int32_t status = m_api.Exports().Open(const_cast<char*>(name.c_str()), &id);
        std::wstring result;
        if (status != STATUS_NOERROR) {
            result = Wide(name) + L": " + Wide(m_api.LastError());
        } else {
            m_api.Exports().Close(id);
            result = Wide(name) + (wasCurrent ? L": the firmware was up to date already." : L": firmware updated.");
        }
        Refresh();
        Status(result);
    }

    void OpenLogs() {
        const std::wstring folder = LogFolder();
        CreateDirectoryW(folder.c_str(), nullptr);
        const auto shown = reinterpret_cast<INT_PTR>(ShellExecuteW(m_window, L"open", folder.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
        Status(shown > 32 ? L"Log folder: " + folder : L"Cannot open " + folder);
    }

    bool Save() {
        sSettings s;
        s.debugLog = IsDlgButtonChecked(m_window, IDC_DEBUGLOG) == BST_CHECKED;
        s.dialogInhibit = IsDlgButtonChecked(m_window, IDC_DIALOGINHIBIT) == BST_CHECKED;
        s.ignoreVersions = IsDlgButtonChecked(m_window, IDC_IGNOREVERSIONS) == BST_CHECKED;
        wchar_t text[256] = {};
        GetDlgItemTextW(m_window, IDC_DEFAULTDEVICE, text, 256);
        s.defaultDevice = text;
        while (!s.defaultDevice.empty() && s.defaultDevice.back() == L' ') s.defaultDevice.pop_back();
        std::wstring error;
        if (!WriteSettings(s, error)) {
            Status(L"The settings could not be saved: " + error);
            return false;
        }
        Status(L"Settings saved.");
        return true;
    }

    const kxtool::cPassThruApi& m_api;
    HWND m_window = nullptr;
    std::vector<sRow> m_rows;
};

}  // namespace

INT_PTR RunConfigDialog(HINSTANCE resources, const kxtool::cPassThruApi& api, HWND owner) {
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_LISTVIEW_CLASSES | ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&controls);
    cConfigDialog dialog(api);
    return DialogBoxParamW(resources, MAKEINTRESOURCEW(IDD_KXCONFIG), owner, &cConfigDialog::Proc,
                           reinterpret_cast<LPARAM>(&dialog));
}

}  // namespace kxconfig
