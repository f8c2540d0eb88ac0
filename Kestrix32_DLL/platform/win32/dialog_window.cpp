/*
 * Binds a C++ object to a system dialog. RunModal passes `this` as the creation parameter,
 * Procedure keeps it in the window's DWLP_USER slot from WM_INITDIALOG on, and messages then reach
 * OnMessage until WM_NCDESTROY breaks the link.
 */
#include "platform/win32/dialog_window.h"

#include <commctrl.h>

namespace kx::platform::win32 {

namespace {
// Any object of the library: its address names the module it lives in.
const char kModuleAnchor = 0;
}  // namespace

HMODULE LibraryModule() {
    HMODULE module = nullptr;
    // UNCHANGED_REFCOUNT takes no reference on the module, so callers must not free the handle.
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&kModuleAnchor), &module);
    return module;
}

void InitCommonControlsOnce() {
    static const bool registered = [] {
        INITCOMMONCONTROLSEX classes{sizeof classes, ICC_LISTVIEW_CLASSES | ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES};
        return InitCommonControlsEx(&classes) != FALSE;
    }();
    (void)registered;
}

INT_PTR cDialogWindow::RunModal(int templateId, HWND owner) {
    return DialogBoxParamW(LibraryModule(), MAKEINTRESOURCEW(templateId), owner, &cDialogWindow::Procedure,
                           reinterpret_cast<LPARAM>(this));
}

INT_PTR CALLBACK cDialogWindow::Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* self = reinterpret_cast<cDialogWindow*>(GetWindowLongPtrW(window, DWLP_USER));
    if (message == WM_INITDIALOG) {
        self = reinterpret_cast<cDialogWindow*>(lParam);
        // Stored before OnMessage runs, because its handler can cause further messages that
        // re-enter this procedure.
        SetWindowLongPtrW(window, DWLP_USER, lParam);
        self->m_window = window;
    }
    // Messages before WM_INITDIALOG (WM_SETFONT) get the default handling.
    if (!self) return FALSE;
    const INT_PTR result = self->OnMessage(message, wParam, lParam);
    // Cleared only after OnMessage has seen this last message with m_window still set.
    if (message == WM_NCDESTROY) {
        SetWindowLongPtrW(window, DWLP_USER, 0);
        self->m_window = nullptr;
    }
    return result;
}

}  // namespace kx::platform::win32
