// The thin window layer under the library's dialogs: a modal dialog from a
// template in the library's own module, whose messages go to one virtual
// member. Windows only.
#pragma once

#include <windows.h>


namespace kx::platform::win32 {

// The module that holds this code and its resources: the DLL, or the program
// that links the library statically.
HMODULE LibraryModule();

// Registers the common control classes the dialogs use (list view, progress
// bar); once per process.
void InitCommonControlsOnce();

class cDialogWindow {
public:
    virtual ~cDialogWindow() = default;

    // DialogBoxParamW on the library's module: the value given to EndDialog,
    // or -1 when the dialog could not be created.
    INT_PTR RunModal(int templateId, HWND owner);
    HWND Window() const { return m_window; }

protected:
    // The dialog procedure of this dialog: TRUE when the message was handled.
    // m_window is set from WM_INITDIALOG to WM_NCDESTROY.
    virtual INT_PTR OnMessage(UINT message, WPARAM wParam, LPARAM lParam) = 0;

    // Runs a handler of the dialog's logic. A failure must not unwind through
    // the system's window code: it ends the dialog with IDCANCEL instead.
    template <class Fn>
    void Guard(Fn&& handler) {
        try {
            handler();
        } catch (...) {
            if (m_window) EndDialog(m_window, IDCANCEL);
        }
    }

    HWND m_window = nullptr;

private:
    static INT_PTR CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
};

}  // namespace kx::platform::win32
