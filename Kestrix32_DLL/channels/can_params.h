// The configuration parameters of raw CAN channels.
#pragma once

#include "channels/config_params.h"

namespace kx {

// DATA_RATE (the CAN baud rates), LOOPBACK, BIT_SAMPLE_POINT (any value),
// SYNC_JUMP_WIDTH (0 to 100), J1962_PINS (CAN_PS only) and KX_PULLUP_VALUE
// (0 or 1). J1939_PINS and J1708_PINS are not CAN's.
const tConfigTable& CanConfigTable();

}  // namespace kx
