// Pins and device resources of channels.
//
// A channel needs a protocol engine on the device (a resource, addressed by
// its cVexaAddress) and the connector pins that carry its bus. A resource is
// busy while any resource of the same board and sharing group has a channel
// registered under its address; a pin is in use while a channel of the same
// device holds it or the programming voltage drives it. A pin-selected
// channel gets both when the application sets J1962_PINS, J1939_PINS or
// J1708_PINS.
//
// Device pin numbers: 0 unused; 1..16 the J1962 connector; 0x11 the J1962
// auxiliary output; 0x12..0x1A J1939 pins A..J; 0x1B, 0x1C J1708 pins A, B;
// 0x1D CEC1 pin A.
#pragma once

#include <cstdint>
#include <optional>

#include "channels/cPassThruChannel.h"
#include "session/board_resources.h"
#include "session/engine_family.h"

namespace kx {

class cPassThruState;
class cPassThruChannelNormal;

// Whether the session has any resource of `engine` (any pins).
bool HardwarePresent(const cPassThruState& session, const sEngineTriple& engine);
// Whether every resource of `engine` on the session is busy.
bool AllHardwareBusy(cPassThruState& session, const sEngineTriple& engine);
// Whether either non-zero pin of `pins` is held by a channel of the
// session's device or by the programming voltage. (0, 0) is never in use.
bool PinsInUse(const cPassThruState& session, sPinPair pins);
// The address of the first resource of the session's list with `engine` and
// exactly `pins` that is not busy; none when there is no such resource.
std::optional<vexa::cVexaAddress> AllocateResource(cPassThruState& session, const sEngineTriple& engine,
                                                   sPinPair pins);

// J1962_PINS, J1939_PINS or J1708_PINS: the parameters a channel without
// pins accepts.
bool IsPinParameter(std::uint32_t parameter);

// The pin pair a pin parameter's value names. J1962_PINS: (hi, lo);
// J1939_PINS and J1708_PINS: their connector's fixed pairs, any other value
// raising ERR_NOT_SUPPORTED "... pins not supported %d".
sPinPair DecodePinParameter(cPassThruState* session, std::uint32_t parameter, std::uint32_t value);

// SET_CONFIG of J1962_PINS, J1939_PINS or J1708_PINS on a channel of one
// endpoint: checks, picks the resource, opens the channel on the device,
// switches the pins and registers the channel. On a failure from the open on,
// the channel is left as before: no pins, no endpoint (0xFF01), and closed
// on the device again if it had been opened.
void SetPinParameter(cPassThruChannelNormal& channel, std::uint32_t parameter, std::uint32_t value);
// GET_CONFIG of a pin parameter: the channel's pins as that parameter
// writes them. Pins the parameter cannot name set `value` to 0 and raise
// ERR_FAILED "Pin was not set using ...".
void GetPinParameter(const cPassThruChannelNormal& channel, std::uint32_t parameter, std::uint32_t& value);

}  // namespace kx
