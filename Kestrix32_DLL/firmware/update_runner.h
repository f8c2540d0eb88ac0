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

#include "platform/abi.h"

namespace kx {

class cPassThruState;

// Progress of an update run: the caller's context passed through untouched,
// a NUL-terminated 8-bit text of at most 79 characters, the position and the
// total in bytes of all images of the pass. Standard calling convention on
// Windows, so an application's own callback can be handed straight through.
using tProgressCallback = void(KX_STDCALL*)(void* context, const char* text, std::uint32_t position,
                                            std::uint32_t total);

// Check modes of the firmware and bootloader checks.
inline constexpr std::uint32_t kCheckModeAutomatic = 0;  // the dialog's update and every inspection
inline constexpr std::uint32_t kCheckModeExact = 1;      // the vendor call's update

class IUpdateRunner {
public:
    virtual ~IUpdateRunner() = default;

    // A new device session with DeviceID 0 for the device with that instance
    // ID, its link started. Raises the library's exceptions when the device
    // cannot be reached.
    virtual std::unique_ptr<cPassThruState> OpenSession(const std::wstring& instanceId) = 0;

    // The update run on `session`: at most two passes of reading the boards,
    // starting the main board's firmware, building the flash set and
    // reflashing it. `passNotice` runs before each pass's reflash; progress
    // goes to `callback` (may be null) with `context`. Raises the library's
    // exceptions; the caller owns the session whatever happens.
    virtual void UpdateRun(cPassThruState& session, std::uint32_t checkMode, tProgressCallback callback,
                           void* context, const std::function<void()>& passNotice) = 0;

    // Marks the session's connection broken and destroys it.
    virtual void DestroySession(std::unique_ptr<cPassThruState> session) noexcept = 0;
};

}  // namespace kx
