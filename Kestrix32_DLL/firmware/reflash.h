// Writing images to a device's boards: the reflash commands, the reflash
// procedure over a flash set, the reset-and-wait that brings a board into
// its bootloader (or lets it restart into new code) and waits for the
// device to come back, and the update run of at most two passes.
//
// Everything runs on the caller's thread and raises the library's
// exceptions; none is caught here. The caller owns the session (a probe
// session whose link is open) and decides what a failure means; after a
// failure during a reset-and-wait the session's link may be stopped.
#pragma once

#include <cstdint>
#include <functional>

#include "firmware/flash_set.h"
#include "firmware/image_access.h"
#include "j2534.h"
#include "session/wire_bytes.h"

namespace kx {
class cPassThruState;
}

namespace kx::firmware {

// How long a reset-and-wait waits for the device to come back before it
// fails with vexaErrorDisconnect (ERR_DEVICE_NOT_CONNECTED).
inline constexpr std::uint32_t kArrivalTimeoutMs = 60000;

struct sReflashOptions {
    std::uint32_t arrivalTimeoutMs = kArrivalTimeoutMs;
};

// cUnprotectBootloader for `boardBit` ("Waiting for bootload response").
void UnprotectBootloader(cPassThruState& session, std::uint8_t boardBit);

// cReflashBoard start: the image's total size and its header block (the
// image's first N bytes, N being the header's own first u32). Adds N to
// `offset` and returns the number of image bytes the device wants next.
// A device refusal logs "   reflash_start failure %d" and raises vexaError.
// A header block that runs past the image or does not fit one frame is a
// failed reflash (vexaError) and nothing is sent.
std::uint32_t ReflashStart(cPassThruState& session, std::uint8_t boardBit, const sLoadedImage& image,
                           std::uint32_t& offset);

// cReflashBoard continue: the `requested` image bytes from `offset` on.
// Adds them to `offset` and returns the next requested length (0: the device
// has all it wants). A request that runs past the end of the image or does
// not fit one frame (6116 image bytes) is a failed reflash (vexaError) and
// nothing is sent.
std::uint32_t ReflashContinue(cPassThruState& session, std::uint8_t boardBit, const sLoadedImage& image,
                              std::uint32_t& offset, std::uint32_t requested);

// Sends the reset command when `sendReset`, stops the session's link, waits
// for the device to return and starts the link again (an open that fails
// right after the return is tried again until the bound has passed). A
// device that does not return within the bound raises vexaErrorDisconnect
// and leaves the link stopped; one that returns but never opens raises the
// open's error.
void ResetAndWait(cPassThruState& session, bool sendReset, const sReflashOptions& options = {});

// Writes every item of `set` in order, reporting progress through the
// application's callback (may be null). An empty set sends and reports
// nothing.
void Reflash(cPassThruState& session, const cFlashSet& set, KX_PROGRESS_CALLBACK callback, std::uint32_t context,
             const sReflashOptions& options = {});

// At most two passes of: read the boards, start the main board's firmware
// when it is valid and current, build the flash set, run `passNotice` (if
// any), reflash. A pass that finds the main board running its firmware is
// the last.
void UpdateRun(cPassThruState& session, std::uint32_t mode, KX_PROGRESS_CALLBACK callback, std::uint32_t context,
               const std::function<void()>& passNotice = {}, const sReflashOptions& options = {});

}  // namespace kx::firmware
