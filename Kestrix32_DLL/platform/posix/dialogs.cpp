// Dialogs on Linux: none. The firmware update runs without a window.
#include "platform/dialogs.h"

#include "firmware/CFirmwareUpdate.h"

namespace kx::platform {

bool DialogsAvailable() { return false; }

bool RunSelectionDialog(CSelectionBox&) { return false; }

void RunFirmwareUpdateDialog(CFirmwareUpdate& dialog, void*) { dialog.RunWithoutWindow(); }

}  // namespace kx::platform
