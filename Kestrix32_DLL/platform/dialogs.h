// Dialog service: showing the library's two dialogs.
//
// The dialogs' behaviour lives in CSelectionBox and CFirmwareUpdate; this
// service only puts a window around them. Windows: dialogs from the templates
// in the library's resources, run modally on the calling thread. Linux: a
// library has no window system to use, so no dialog is ever shown and the
// firmware update runs its worker without a window.
#pragma once

namespace kx {
class CSelectionBox;
class CFirmwareUpdate;
}  // namespace kx

namespace kx::platform {

// Whether this system can show a dialog at all (Windows: true; Linux: false,
// as if dialogs were forbidden by the settings).
bool DialogsAvailable();

// Runs the device selection dialog modally. True when it ended with OK;
// false for Cancel and when no dialog can be shown.
bool RunSelectionDialog(CSelectionBox& dialog);

// Runs the firmware update dialog modally until it ends by itself. `owner`
// is the owner window's handle, or null for the calling thread's active
// window. Without a window system, or when the window cannot be created,
// the update still runs to its end on a worker, without a window.
void RunFirmwareUpdateDialog(CFirmwareUpdate& dialog, void* owner);

}  // namespace kx::platform
