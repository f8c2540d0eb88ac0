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

#include "j2534.h"

namespace kx {

class cPassThruState;

// Check mode of the firmware and bootloader checks in the dialog's update
// and in every inspection of a board.
inline constexpr std::uint32_t kCheckModeAutomatic = 0;

class IUpdateRunner {
public:
    virtual ~IUpdateRunner() = default;

    // A new device session with DeviceID 0 for the device with that instance
    // ID, its link started. Raises the library's exceptions when the device
    // cannot be reached.
    virtual std::shared_ptr<cPassThruState> OpenSession(const std::wstring& instanceId) = 0;

    // The update run on `session`: at most two passes of reading the boards,
    // starting the main board's firmware, building the flash set and
    // reflashing it. `passNotice` runs before each pass's reflash. Progress
    // goes to `callback` (may be null) with `context`: a NUL-terminated 8-bit
    // text of at most 79 characters, the position and the total in bytes of
    // all images of the pass. Raises the library's exceptions; the caller
    // owns the session whatever happens.
    virtual void UpdateRun(cPassThruState& session, std::uint32_t checkMode, KX_PROGRESS_CALLBACK callback,
                           std::uint32_t context, const std::function<void()>& passNotice) = 0;

    // Marks the session's connection broken and destroys it.
    virtual void DestroySession(std::shared_ptr<cPassThruState> session) noexcept = 0;
};

}  // namespace kx
