// The window of the firmware update dialog: template 5025, a status line and
// a progress bar. The worker wakes it with a posted message; all behaviour
// is CFirmwareUpdate's.
#include <windows.h>

#include <commctrl.h>

#include "firmware/CFirmwareUpdate.h"
#include "platform/dialogs.h"
#include "platform/win32/dialog_window.h"
#include "res/dialog_ids.h"

namespace kx::platform {

namespace win32 {

namespace {

// Posted by the worker: messages wait in the dialog's queue.
constexpr UINT kWakeMessage = WM_APP + 0x100;

class cFirmwareUpdateView final : public cDialogWindow, public iFirmwareUpdateView {
public:
    explicit cFirmwareUpdateView(CFirmwareUpdate& logic) : m_logic(logic) {}

    bool Started() const { return m_started; }

    void Hide() override { ShowWindow(m_window, SW_HIDE); }
    void ShowOnTop() override {
        ShowWindow(m_window, SW_SHOW);
        SetWindowPos(m_window, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
        SetForegroundWindow(m_window);
    }
    void SetStatusText(const std::wstring& text) override {
        SetDlgItemTextW(m_window, IDC_UPDATE_STATUS, text.c_str());
    }
    void SetProgress(int percent) override { SendDlgItemMessageW(m_window, IDC_UPDATE_PROGRESS, PBM_SETPOS, percent, 0); }
    void ShowProgress() override {
        ShowWindow(GetDlgItem(m_window, IDC_UPDATE_STATUS), SW_SHOW);
        ShowWindow(GetDlgItem(m_window, IDC_UPDATE_PROGRESS), SW_SHOW);
    }
    void EndDialog(int result) override { ::EndDialog(m_window, result); }
    // Worker thread. The window exists until the worker has posted its end.
    void Wake() override { PostMessageW(m_window, kWakeMessage, 0, 0); }

protected:
    INT_PTR OnMessage(UINT message, WPARAM wParam, LPARAM lParam) override {
        switch (message) {
        case WM_INITDIALOG:
            m_started = true;
            Guard([&] { m_logic.OnInitDialog(*this); });
            return TRUE;
        case kWakeMessage:
            m_logic.Pump();
            return TRUE;
        case WM_CLOSE:
            m_logic.OnCloseRequest();
            return TRUE;
        case WM_COMMAND:
            // Escape and Enter: the dialog ends only by itself.
            if (LOWORD(wParam) == IDCANCEL || LOWORD(wParam) == IDOK) m_logic.OnCloseRequest();
            return TRUE;
        }
        return FALSE;
    }

private:
    CFirmwareUpdate& m_logic;
    bool m_started = false;
};

}  // namespace

}  // namespace win32

bool DialogsAvailable() { return true; }

void RunFirmwareUpdateDialog(CFirmwareUpdate& dialog, void* owner) {
    win32::InitCommonControlsOnce();
    win32::cFirmwareUpdateView view(dialog);
    view.RunModal(IDD_FIRMWARE_UPDATE, owner ? static_cast<HWND>(owner) : GetActiveWindow());
    // No window could be made: the update still runs, without one.
    if (!view.Started()) dialog.RunWithoutWindow();
}

}  // namespace kx::platform
