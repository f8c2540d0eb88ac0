// The window of the device selection dialog: template 5000 with its two
// list views and their image lists, device-interface notifications, and a
// timer that follows simulated devices. All behaviour is CSelectionBox's.
#include <windows.h>

#include <commctrl.h>
#include <dbt.h>
#include <setupapi.h>

#include <string>
#include <vector>

#include "buildsettings.h"
#include "platform/dialogs.h"
#include "platform/win32/device_interfaces.h"
#include "platform/win32/dialog_window.h"
#include "res/dialog_ids.h"
#include "ui/CSelectionBox.h"

namespace kx::platform {

namespace win32 {

namespace {

// Timer id within this window; WM_TIMER compares wParam with it.
constexpr UINT_PTR kPollTimer = 1;
constexpr UINT kPollIntervalMs = 500;

// Image sizes: the device list shows large pictures stacked in one column,
// the board list small ones in a row.
constexpr int kDeviceImageSize = 128;
constexpr int kBoardImageSize = 32;

// Builds a list with one picture, the device icon, at the given edge length. If the icon does not
// load, the list is still returned, just empty, and items that refer to image 0 show no picture.
// Null means that the list itself could not be created.
HIMAGELIST DeviceImages(int size) {
    HIMAGELIST images = ImageList_Create(size, size, ILC_COLOR24 | ILC_MASK, 1, 1);
    if (!images) return nullptr;
    auto* icon = static_cast<HICON>(
        LoadImageW(LibraryModule(), MAKEINTRESOURCEW(IDI_DEVICE), IMAGE_ICON, size, size, LR_DEFAULTCOLOR));
    if (icon) {
        // The image list keeps its own copy of the bitmap, so the icon is destroyed right after.
        ImageList_AddIcon(images, icon);
        DestroyIcon(icon);
    }
    return images;
}

// Sits between the dialog's window messages and CSelectionBox. Window messages become On... calls
// on the logic, and the logic changes the controls through the iSelectionView overrides. The view
// takes no decisions itself; it filters out messages that carry no news for the logic.
class cSelectionView final : public cDialogWindow, public iSelectionView {
public:
    explicit cSelectionView(CSelectionBox& logic) : m_logic(logic) {}

    void InsertDeviceItem(int index, const std::wstring& text) override {
        LVITEMW item{};
        item.mask = LVIF_TEXT | LVIF_IMAGE;
        item.iItem = index;
        // The structure has a non-const pointer because it also serves for reading items; an
        // insert only reads the text.
        item.pszText = const_cast<wchar_t*>(text.c_str());
        item.iImage = 0;
        Quietly([&] { ListView_InsertItem(Control(IDC_DEVICE_LIST), &item); });
    }
    void DeleteDeviceItem(int index) override {
        Quietly([&] { ListView_DeleteItem(Control(IDC_DEVICE_LIST), index); });
    }
    void DeleteAllDeviceItems() override {
        Quietly([&] { ListView_DeleteAllItems(Control(IDC_DEVICE_LIST)); });
    }
    // The search starts before the first item, so this is the lowest selected index, or -1 when
    // nothing is selected.
    int SelectedDeviceItem() const override { return ListView_GetNextItem(Control(IDC_DEVICE_LIST), -1, LVNI_SELECTED); }

    void AddBoardItem(const std::wstring& text) override {
        HWND list = Control(IDC_BOARD_LIST);
        LVITEMW item{};
        item.mask = LVIF_TEXT | LVIF_IMAGE;
        // The current count as index appends the item: with three boards in the list, the new one
        // gets index 3.
        item.iItem = ListView_GetItemCount(list);
        item.pszText = const_cast<wchar_t*>(text.c_str());
        item.iImage = 0;
        Quietly([&] { ListView_InsertItem(list, &item); });
    }
    void DeleteAllBoardItems() override {
        Quietly([&] { ListView_DeleteAllItems(Control(IDC_BOARD_LIST)); });
    }

    void SetStateText(const std::wstring& text) override { SetDlgItemTextW(m_window, IDC_STATE_TEXT, text.c_str()); }
    void SetBoardDetailsText(const std::wstring& text) override {
        SetDlgItemTextW(m_window, IDC_BOARD_DETAILS, text.c_str());
    }
    void EnableUpdateFirmware(bool enable) override { EnableWindow(Control(IDC_UPDATE_FIRMWARE), enable); }
    void EnableOk(bool enable) override { EnableWindow(Control(IDOK), enable); }

    // Needs an existing window, as the notifications arrive there as WM_DEVICECHANGE. The class
    // GUID limits them to one kind of device interface. If registration fails the handle stays
    // null, and StopDeviceNotifications then has nothing to undo.
    void StartDeviceNotifications() override {
        DEV_BROADCAST_DEVICEINTERFACE_W filter{};
        filter.dbcc_size = sizeof filter;
        filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
        filter.dbcc_classguid = DeviceInterfaceClass();
        m_notification = RegisterDeviceNotificationW(m_window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
    }
    // May be called repeatedly: the handle is cleared after use, so the call from WM_DESTROY does
    // nothing when the logic has stopped the notifications already.
    void StopDeviceNotifications() override {
        if (m_notification) UnregisterDeviceNotification(m_notification);
        m_notification = nullptr;
    }

    void ShowOnTop() override {
        ShowWindow(m_window, SW_SHOW);
        // The zeros are not used: the two flags keep position and size, and only the stacking
        // order changes.
        SetWindowPos(m_window, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
        SetForegroundWindow(m_window);
    }
    void RunFirmwareUpdate(CFirmwareUpdate& update) override { RunFirmwareUpdateDialog(update, m_window); }
    // The code given here ends the modal loop; RunSelectionDialog compares it with IDOK.
    void EndDialog(bool ok) override { ::EndDialog(m_window, ok ? IDOK : IDCANCEL); }

protected:
    INT_PTR OnMessage(UINT message, WPARAM wParam, LPARAM lParam) override {
        switch (message) {
        case WM_INITDIALOG:
            // The image lists come first because the logic may insert items during its
            // initialisation, and those refer to image 0. The timer starts last, so polling begins
            // only after the logic has been initialised.
            AttachImageLists();
            Guard([&] { m_logic.OnInitDialog(*this); });
            SetTimer(m_window, kPollTimer, kPollIntervalMs, nullptr);
            return TRUE;
        case WM_COMMAND:
            // BN_CLICKED is 0, which is also what the dialog manager sends for Enter and Esc, so
            // the keyboard reaches OnOK and OnCancel by the same path.
            if (HIWORD(wParam) != BN_CLICKED) return FALSE;
            switch (LOWORD(wParam)) {
            case IDC_REFRESH: Guard([&] { m_logic.OnRefresh(); }); return TRUE;
            case IDC_UPDATE_FIRMWARE: Guard([&] { m_logic.OnUpdateFirmware(); }); return TRUE;
            case IDOK: Guard([&] { m_logic.OnOK(); }); return TRUE;
            case IDCANCEL: Guard([&] { m_logic.OnCancel(); }); return TRUE;
            }
            return FALSE;
        case WM_NOTIFY:
            OnNotify(*reinterpret_cast<const NMHDR*>(lParam), lParam);
            return FALSE;
        case WM_DEVICECHANGE:
            OnDeviceChange(wParam, lParam);
            return TRUE;
        case WM_TIMER:
            if (wParam == kPollTimer) Guard([&] { m_logic.OnPollSimulatedDevices(); });
            return TRUE;
        case WM_DESTROY:
            // The timer goes first, so no further poll is due once the logic has been told of the
            // end. Notifications are released while the window they were registered for still
            // exists.
            KillTimer(m_window, kPollTimer);
            m_logic.OnDestroy();
            StopDeviceNotifications();
            return FALSE;
        }
        return FALSE;
    }

private:
    HWND Control(int id) const { return GetDlgItem(m_window, id); }

    // The list controls report the dialog's own changes of their items as
    // well; those are not the user's doing and do not reach the logic.
    template <class Fn>
    void Quietly(Fn&& change) {
        // A counter and not a flag, so a change made inside another one does not end the silence
        // early. This works because a list view sends its notifications synchronously, before the
        // call that changes the items returns.
        ++m_quiet;
        change();
        --m_quiet;
    }

    void AttachImageLists() {
        HWND devices = Control(IDC_DEVICE_LIST);
        // A list view without the LVS_SHAREIMAGELISTS style takes over the image list and destroys
        // it together with itself.
        ListView_SetImageList(devices, DeviceImages(kDeviceImageSize), LVSIL_NORMAL);
        ListView_SetImageList(Control(IDC_BOARD_LIST), DeviceImages(kBoardImageSize), LVSIL_NORMAL);
        // One column as wide as the list view's own item spacing, so the
        // device pictures stack.
        const DWORD spacing = ListView_GetItemSpacing(devices, FALSE);
        // The low word is the horizontal spacing. With a spacing of 170, say, the area is 170 wide
        // and 10000 high: a second picture does not fit beside the first and goes below it.
        RECT area{0, 0, static_cast<LONG>(LOWORD(spacing)), 10000};
        ListView_SetWorkAreas(devices, 1, &area);
    }

    void OnNotify(const NMHDR& header, LPARAM lParam) {
        const bool deviceList = header.idFrom == IDC_DEVICE_LIST;
        if (!deviceList && header.idFrom != IDC_BOARD_LIST) return;
        if (header.code == LVN_ITEMCHANGED) {
            // Only item changes are silenced; a double click further down is passed on regardless
            // of the counter.
            if (m_quiet) return;
            const auto& change = *reinterpret_cast<const NMLISTVIEW*>(lParam);
            // A negative index stands for all items at once, which the logic's per-item calls
            // cannot express. Changes of text or image are not selections either.
            if (change.iItem < 0 || !(change.uChanged & LVIF_STATE)) return;
            const bool was = (change.uOldState & LVIS_SELECTED) != 0;
            const bool now = (change.uNewState & LVIS_SELECTED) != 0;
            // Passes on selection changes only. An item going from state 0 to selected and focused
            // is reported with true; one that merely gains or loses the focus has was equal to now
            // and is dropped. Moving the selection from item 0 to item 2 yields two calls: item 0
            // with false and item 2 with true.
            if (was == now) return;
            if (deviceList)
                Guard([&] { m_logic.OnDeviceItemChanged(change.iItem, now); });
            else
                Guard([&] { m_logic.OnBoardItemChanged(change.iItem, now); });
        } else if (header.code == NM_DBLCLK && deviceList) {
            const auto& activate = *reinterpret_cast<const NMITEMACTIVATE*>(lParam);
            // The index is -1 when the double click hit no item, and it is handed on like that.
            Guard([&] { m_logic.OnDeviceDoubleClick(activate.iItem); });
        }
    }

    void OnDeviceChange(WPARAM event, LPARAM data) {
        if (event != DBT_DEVICEARRIVAL && event != DBT_DEVICEREMOVECOMPLETE) return;
        const auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(data);
        // The common header has to be checked before the cast below, since only device-interface
        // broadcasts have the name field at their end.
        if (!header || header->dbch_devicetype != DBT_DEVTYP_DEVICEINTERFACE) return;
        const auto* broadcast = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(data);
        // The broadcast carries an interface path, while the logic is given device instance ids,
        // so the path is converted first.
        const std::wstring id = InstanceIdOfInterface(broadcast->dbcc_name);
        if (event == DBT_DEVICEARRIVAL)
            Guard([&] { m_logic.OnDeviceArrival(id); });
        else
            Guard([&] { m_logic.OnDeviceRemoval(id); });
    }

    // Not owned: the logic object must outlive the view, as it does in RunSelectionDialog.
    CSelectionBox& m_logic;
    HDEVNOTIFY m_notification = nullptr;
    int m_quiet = 0;
};

}  // namespace

}  // namespace win32

bool RunSelectionDialog(CSelectionBox& dialog) {
    // The list view window class must be registered before the template is instantiated, or
    // creating the dialog fails.
    win32::InitCommonControlsOnce();
    win32::cSelectionView view(dialog);
    // The owner is the calling thread's active window, or none. Every result other than IDOK, a
    // failure included, counts as not confirmed.
    return view.RunModal(IDD_SELECTION_BOX, GetActiveWindow()) == IDOK;
}

}  // namespace kx::platform
