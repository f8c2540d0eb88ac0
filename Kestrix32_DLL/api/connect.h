// PassThruConnect and PassThruDisconnect: the gates a connect request
// passes, the channel of the ProtocolID's class, its ChannelID and its
// registration; and the removal of a channel.
#pragma once

#include <cstdint>

namespace kx::api {

// Connects a channel on the open device `deviceId` and writes its ChannelID
// to `pChannelID`. Whenever the call fails after the pointer was checked,
// 0 is left there: a failed connect never hands back an identifier.
void ConnectChannel(std::uint32_t deviceId, std::uint32_t protocolId, std::uint32_t connectFlags,
                    std::uint32_t baudRate, std::uint32_t* pChannelID);

// Removes the channel: closes it on the device when it has an endpoint, then
// takes it out of the session's address map and the channel table even when
// the close failed (that failure is then raised). Threads waiting in
// PassThruReadMsgs on it wake with an error.
void DisconnectChannel(std::uint32_t channelId);

}  // namespace kx::api
