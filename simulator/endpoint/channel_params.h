// The device parameters a channel endpoint holds (cSetValue / cGetValue to
// the endpoint's address), by protocol family, with the values an endpoint
// starts with. DATA_RATE starts at the BaudRate the channel was opened with.
#pragma once

#include <cstdint>
#include <map>

#include "device/board_resources.h"
#include "session/device_values.h"

namespace kxsim {

// Every parameter the family's endpoints hold, at its start value.
std::map<std::uint32_t, std::uint32_t> DefaultChannelParams(eFamily family, std::uint32_t baudRate);

}  // namespace kxsim
