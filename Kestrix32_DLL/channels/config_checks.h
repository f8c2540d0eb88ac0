// The two value checks of SET_CONFIG. Each refuses with
// ERR_INVALID_IOCTL_VALUE and a text that names the parameter and the value.
#pragma once

#include <cstdint>
#include <initializer_list>

namespace kx {

// "24:SYNC_JUMP_WIDTH=200 invalid. Must be between 0 and 100"
void CheckRange(std::uint32_t parameter, std::uint32_t value, std::uint32_t minimum, std::uint32_t maximum);
// "3:LOOPBACK=2 invalid. Acceptable values: 0, and 1"
void CheckAcceptableValues(std::uint32_t parameter, std::uint32_t value, std::initializer_list<std::uint32_t> values);

}  // namespace kx
