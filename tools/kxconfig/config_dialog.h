// The configuration dialog: the attached devices with their details and
// firmware state, Update Firmware through the library's own update dialog,
// and the library's settings.
#pragma once

#include <windows.h>

#include "passthru_api.h"

namespace kxconfig {

// Runs the dialog modally with its template from `resources`, on the
// library `api`; returns when the user closes it (OK saves the settings,
// Cancel leaves them).
INT_PTR RunConfigDialog(HINSTANCE resources, const kxtool::cPassThruApi& api, HWND owner = nullptr);

}  // namespace kxconfig
