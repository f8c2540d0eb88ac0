// The device parameters a channel endpoint holds (cSetValue / cGetValue to
// the endpoint's address), by protocol family, with the values an endpoint
// starts with. DATA_RATE starts at the BaudRate the channel was opened with.
#pragma once

#include <cstdint>
#include <map>

#include "device/board_resources.h"

namespace kxsim {

inline constexpr std::uint32_t kParamDataRate = 0x04;
inline constexpr std::uint32_t kParamMixedFormat = 0x2D;  // ISO 15765 endpoint: 1 = all frames

// Every parameter the family's endpoints hold, at its start value.
std::map<std::uint32_t, std::uint32_t> DefaultChannelParams(eFamily family, std::uint32_t baudRate);

}  // namespace kxsim
