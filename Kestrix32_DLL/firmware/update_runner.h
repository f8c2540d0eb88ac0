// What the firmware update dialog needs from the reflash code: a session to
// a device, the update run itself, and the end of a session.
//
// The dialog's worker thread calls all three; an implementation must not
// touch any window. The library's implementation sits on the device session,
// the update run and the reflash procedure; tests give their own.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "firmware/checks.h"
#include "j2534.h"
#include "session/cSessionOwner.h"

namespace kx {

class cPassThruState;

// Check modes of the firmware and bootloader checks: the dialog's update and
// every inspection use the automatic mode.
using firmware::kCheckModeAutomatic;

class iUpdateRunner {
public:
    virtual ~iUpdateRunner() = default;

    // A new device session with DeviceID 0 for the device with that instance
    // ID, its link started. Raises the library's exceptions when the device
    // cannot be reached.
    virtual cSessionOwner OpenSession(const std::wstring& instanceId) = 0;

    // The update run on `session`: at most two passes of reading the boards,
    // starting the main board's firmware, building the flash set and
    // reflashing it. `passNotice` runs before each pass's reflash; progress
    // goes to `callback` (may be null) with `context`, the application's
    // progress callback type. Raises the library's
    // exceptions; the caller owns the session whatever happens.
    virtual void UpdateRun(cPassThruState& session, std::uint32_t checkMode, KX_PROGRESS_CALLBACK callback,
                           std::uint32_t context, const std::function<void()>& passNotice) = 0;

    // Marks the session's connection broken and destroys it.
    virtual void DestroySession(cSessionOwner session) noexcept = 0;
};

}  // namespace kx
