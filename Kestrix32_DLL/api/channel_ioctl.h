// The channel-level IoctlIDs of PassThruIoctl: configuration, the clears of
// a channel's queues, periodic messages and filters, repeat messages, and
// the IoctlIDs of channel classes and protocols that refuse every other
// channel.
#pragma once

#include <cstdint>

namespace kx::api {

// Runs the channel-level `ioctlId` (one that IoctlLevel names Channel) on
// the channel `channelId`, looked up and its device required to be
// connected; raises the library's exceptions.
void RunChannelIoctl(std::uint32_t channelId, std::uint32_t ioctlId, void* pInput, void* pOutput);

}  // namespace kx::api
