#include "api/message_calls.h"

#include "api/callframe.h"
#include "channels/cMixedCAN.h"
#include "channels/cPassThruChannelNormal.h"
#include "diag/dumps.h"
#include "session/cPassThruState.h"
#include "wformat.h"

namespace kx::api {

namespace {

constexpr std::uint32_t kMaxNumMsgs = 10000;
constexpr std::uint32_t kMinInterval = 5, kMaxInterval = 65535;

// Bounds the count before it is used to walk the caller's array: 1 to 10000 pass, 0 and 10001
// throw. The pointer is taken only for the error text.
void CheckNumMsgs(std::uint32_t numMsgs, const std::uint32_t* pNumMsgs) {
    if (numMsgs == 0 || numMsgs > kMaxNumMsgs)
        throw j2534Error(nullptr, ERR_FAILED,
                         wformat(L"Value NumMsgs (%ld) is unresonable. Is pNumMsgs (%s) a bogus pointer?",
                                 static_cast<std::int32_t>(numMsgs), PointerText(pNumMsgs)));
}

}  // namespace

std::shared_ptr<cPassThruChannel> LookupMessageChannel(std::uint32_t channelId, bool pinsRequired) {
    std::shared_ptr<cPassThruChannel> channel = LookupChannel(channelId);
    if (pinsRequired && channel->Pins().Unset())
        throw j2534Error(channel->Session(), ERR_PIN_INVALID, L"Need to set J1962_PINS first");
    return channel;
}

void ReadMsgs(std::uint32_t channelId, PASSTHRU_MSG* pMsg, std::uint32_t* pNumMsgs, std::uint32_t timeout) {
    std::shared_ptr<cPassThruChannel> channel;
    std::uint32_t numMsgs = 0;
    try {
        channel = LookupMessageChannel(channelId, true);
        RequirePointer(pNumMsgs, L"pNumMsgs");
        numMsgs = *pNumMsgs;
        CheckNumMsgs(numMsgs, pNumMsgs);
        RequirePointer(pMsg, L"pMsg");
    } catch (...) {
        Log().Raw(L"\n");
        throw;
    }
    std::uint32_t read = 0;
    try {
        channel->ReadMsgs(pMsg, numMsgs, timeout, read);
    } catch (const vexaErrorDisconnect&) {
        // The device lost: the messages read before it went are delivered
        // with its status, and the count says how many they are.
        if (!channel->Retired()) {
            *pNumMsgs = read;
            throw;
        }
        // Disconnected while waiting: the channel is gone, the device is not.
        read = 0;
    }
    *pNumMsgs = read;
    if (read == 0 && channel->Retired())
        throw j2534Error(nullptr, ERR_INVALID_CHANNEL_ID,
                         wformat(L"ChannelID %ld is invalid", static_cast<std::int32_t>(channelId)));
    if (read > 0 && Log().IsOn()) {
        Log().Raw(L"\n");
        DumpMsgArray(L"Msg", pMsg, read, eMsgForm::Receive);
    }
    if (channel->TakeReceiveOverflow())
        throw j2534Error(channel->Session(), ERR_BUFFER_OVERFLOW, L"The data buffer overflowed, messages were lost.");
    if (read == 0) throw j2534Error(channel->Session(), ERR_BUFFER_EMPTY, L"Zero messages received");
    if (timeout != 0 && read < numMsgs)
        throw j2534Error(channel->Session(), ERR_TIMEOUT, wformat(L"Only read %d of %d messages", read, numMsgs));
}

void WriteMsgs(std::uint32_t channelId, PASSTHRU_MSG* pMsg, std::uint32_t* pNumMsgs, std::uint32_t timeout) {
    std::uint32_t numMsgs = 0;
    // The requested count is saved and the caller's copy zeroed before any check, so every refusal
    // below reports 0 messages written. A null pointer is tolerated here because the channel
    // errors come first.
    if (pNumMsgs) {
        numMsgs = *pNumMsgs;
        *pNumMsgs = 0;
    }
    std::shared_ptr<cPassThruChannel> channel = LookupMessageChannel(channelId, true);
    RequirePointer(pNumMsgs, L"pNumMsgs");
    CheckNumMsgs(numMsgs, pNumMsgs);
    RequirePointer(pMsg, L"pMsg");
    // The whole array is checked before anything is passed on, so one oversized message at the end
    // stops the earlier ones from being sent too.
    for (std::uint32_t i = 0; i < numMsgs; ++i) {
        if (pMsg[i].DataSize > PASSTHRU_MSG_DATA_SIZE)
            throw j2534Error(nullptr, ERR_INVALID_MSG,
                             wformat(L"Value pMsg[%d].DataSize (%ld) is unreasonable. Is pNumMsgs (%s) a bogus pointer?",
                                     i, static_cast<std::int32_t>(pMsg[i].DataSize), PointerText(pMsg)));
    }
    // Only the first message's protocol is looked at; reading pMsg[0] is valid because the count
    // is at least 1 by now.
    if (pMsg[0].ProtocolID == UART_ECHO_BYTE_PS && numMsgs > 1)
        throw j2534Error(nullptr, ERR_EXCEEDED_LIMIT,
                         wformat(L"UART_ECHO_BYTE_PS only supports 1 message in PassThruWriteMsgs (%ld)",
                                 static_cast<std::int32_t>(numMsgs)));
    channel->WriteMsgs(pMsg, numMsgs, pNumMsgs, timeout);
}

void StartPeriodicMsg(std::uint32_t channelId, const PASSTHRU_MSG* pMsg, std::uint32_t* pMsgID,
                      std::uint32_t timeInterval) {
    std::shared_ptr<cPassThruChannel> channel = LookupMessageChannel(channelId, true);
    RequirePointer(pMsgID, L"pMsgID");
    RequirePointer(pMsg, L"pMsg");
    *pMsgID = 0;
    // Logged before the message is checked, so a refused message still appears in the log.
    if (Log().IsOn()) DumpMsg(L"Msg", 0, *pMsg, eMsgForm::Transmit);
    channel->CheckPeriodicMsg(*pMsg);
    // Both ends are accepted: 5 and 65535 pass, 4 and 65536 throw. The message itself is checked
    // earlier, so a bad message with a bad interval reports the message.
    if (timeInterval < kMinInterval || timeInterval > kMaxInterval)
        throw j2534Error(nullptr, ERR_INVALID_TIME_INTERVAL,
                         wformat(L"TimeInterval (%d) must be between 5 and 65535", timeInterval));
    channel->CheckPeriodicLimit();
    *pMsgID = channel->StartPeriodic(*pMsg, timeInterval);
    Log().Line(L"   returning MsgID %d", *pMsgID);
}

void StopPeriodicMsg(std::uint32_t channelId, std::uint32_t msgId) {
    // Stopping does not ask for pins to be set, unlike starting.
    LookupMessageChannel(channelId, false)->StopPeriodic(msgId);
}

void StartMsgFilter(std::uint32_t channelId, std::uint32_t filterType, const PASSTHRU_MSG* pMaskMsg,
                    const PASSTHRU_MSG* pPatternMsg, const PASSTHRU_MSG* pFlowControlMsg, std::uint32_t* pFilterID) {
    std::shared_ptr<cPassThruChannel> channel = LookupMessageChannel(channelId, true);
    RequirePointer(pFilterID, L"pFilterID");
    *pFilterID = 0;
    if (filterType != PASS_FILTER && filterType != BLOCK_FILTER && filterType != FLOW_CONTROL_FILTER)
        throw j2534Error(nullptr, ERR_FAILED, wformat(L"FilterType %s is invalid", names::PrintFilterType(filterType)));
    RequirePointer(pMaskMsg, L"pMaskMsg");
    RequirePointer(pPatternMsg, L"pPatternMsg");
    if (filterType == FLOW_CONTROL_FILTER)
        RequirePointer(pFlowControlMsg, L"pFlowControlMsg");
    else
        RequireNull(pFlowControlMsg, L"pFlowControlMsg");
    if (Log().IsOn()) {
        DumpMsg(L"Mask", 0, *pMaskMsg, eMsgForm::Transmit);
        DumpMsg(L"Pattern", 0, *pPatternMsg, eMsgForm::Transmit);
        if (pFlowControlMsg) DumpMsg(L"FlowControl", 0, *pFlowControlMsg, eMsgForm::Transmit);
    }
    if (filterType == FLOW_CONTROL_FILTER) {
        auto* iso = dynamic_cast<cPassThruChannelISO*>(channel.get());
        if (!iso) throw j2534Error(nullptr, ERR_FAILED, L"Only ISO15675 can establish Flow Control filters");
        *pFilterID = iso->StartFlowControlFilter(*pMaskMsg, *pPatternMsg, *pFlowControlMsg);
        Log().Line(L"   returning FilterID %d", *pFilterID);
        return;
    }
    if (auto* mixed = dynamic_cast<cMixedCAN*>(channel.get()); mixed && mixed->MixedFormat() == CAN_MIXED_FORMAT_OFF)
        throw j2534Error(nullptr, ERR_FAILED, L"ISO15765 cannot establish Pass/Block filters");
    auto* normal = dynamic_cast<cPassThruChannelNormal*>(channel.get());
    if (!normal) throw j2534Error(nullptr, ERR_FAILED, L"Cannot establish Pass/Block filters on this channel");
    normal->CheckFilterMsgs(*pMaskMsg, *pPatternMsg);
    *pFilterID = normal->StartMsgFilter(filterType, *pMaskMsg, *pPatternMsg);
    Log().Line(L"   returning FilterID %d", *pFilterID);
}

void StopMsgFilter(std::uint32_t channelId, std::uint32_t filterId) {
    LookupMessageChannel(channelId, false)->StopFilter(filterId);
    Log().Line(L"   Removed message filter: %ld", static_cast<std::int32_t>(filterId));
}

void SetIncomingMsgCallback(std::uint32_t channelId, KX_INCOMING_MSG_CALLBACK callback, std::uint32_t context) {
    LookupMessageChannel(channelId, true)->SetIncomingCallback(callback, context);
}

}  // namespace kx::api
