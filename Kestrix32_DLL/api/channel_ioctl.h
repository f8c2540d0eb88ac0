// The channel-level IoctlIDs of PassThruIoctl that this build carries out:
// GET_CONFIG and SET_CONFIG, and the four clears of a channel's queues,
// periodic messages and filters.
#pragma once

#include <cstdint>

namespace kx::api {

// Runs the channel-level `ioctlId` on the channel `channelId` (looked up and
// its device required to be connected). False when this build does not
// carry that IoctlID out; raises the library's exceptions otherwise.
bool RunChannelIoctl(std::uint32_t channelId, std::uint32_t ioctlId, void* pInput, void* pOutput);

}  // namespace kx::api
