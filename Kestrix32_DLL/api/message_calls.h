// The message exports: reading and writing messages, periodic messages and
// pass/block/flow-control filters on a connected channel. Each function is
// the body of its export (the call frame writes the entry line and turns
// the exceptions into statuses).
#pragma once

#include <cstdint>
#include <memory>

#include "j2534.h"

namespace kx {
class cPassThruChannel;
}

namespace kx::api {

// The channel checks of the message calls, in order: the ChannelID, the
// device connected, and (when `pinsRequired`) pins that were set.
std::shared_ptr<cPassThruChannel> LookupMessageChannel(std::uint32_t channelId, bool pinsRequired);

// The entry line of ReadMsgs is left open; ReadMsgs ends it as the log's
// rules for that call say.
void ReadMsgs(std::uint32_t channelId, PASSTHRU_MSG* pMsg, std::uint32_t* pNumMsgs, std::uint32_t timeout);
void WriteMsgs(std::uint32_t channelId, PASSTHRU_MSG* pMsg, std::uint32_t* pNumMsgs, std::uint32_t timeout);
void StartPeriodicMsg(std::uint32_t channelId, const PASSTHRU_MSG* pMsg, std::uint32_t* pMsgID,
                      std::uint32_t timeInterval);
void StopPeriodicMsg(std::uint32_t channelId, std::uint32_t msgId);
void StartMsgFilter(std::uint32_t channelId, std::uint32_t filterType, const PASSTHRU_MSG* pMaskMsg,
                    const PASSTHRU_MSG* pPatternMsg, const PASSTHRU_MSG* pFlowControlMsg, std::uint32_t* pFilterID);
void StopMsgFilter(std::uint32_t channelId, std::uint32_t filterId);
void SetIncomingMsgCallback(std::uint32_t channelId, KX_INCOMING_MSG_CALLBACK callback, std::uint32_t context);

}  // namespace kx::api
