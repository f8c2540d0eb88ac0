// The configuration parameters of the ISO 15765 channels, sent to the ISO
// endpoint. CAN_MIXED_FORMAT, J1962_PINS, the pad value and the 0xFFFF
// ("the ECU's value") of BS_TX and STMIN_TX are handled by the channel
// itself (channels/cMixedCAN.cpp); the rest goes through this table.
#pragma once

#include "channels/config_params.h"

namespace kx {

const tConfigTable& IsoConfigTable();

}  // namespace kx
