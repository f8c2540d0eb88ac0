#include "api/channel_ioctl.h"

#include <cstdint>
#include <cstring>

#include "api/callframe.h"
#include "api/ioctl_lists.h"
#include "api/message_calls.h"
#include "channels/cGMUart.h"
#include "channels/cISOSerial.h"
#include "channels/cJ1939.h"
#include "channels/cPassThruChannel.h"
#include "channels/pins.h"
#include "diag/dumps.h"
#include "wformat.h"

namespace kx::api {

namespace {

// The shortest and longest repeat interval, ms.
constexpr std::uint32_t kMinRepeatInterval = 5;
// Both bounds are allowed: 5 and 65535 pass, 4 and 65536 are refused. The error text in
// StartRepeat repeats these numbers by hand, so change them together.
constexpr std::uint32_t kMaxRepeatInterval = 65535;

// GET_CONFIG and SET_CONFIG: entry by entry, in order; entries before a
// failing one stay read or applied.
void RunConfig(cPassThruChannel& channel, bool set, void* pInput, void* pOutput) {
    // The list is checked before the loop, because the loop indexes ConfigPtr up to NumOfParams
    // without further tests.
    const SCONFIG_LIST& list = CheckConfigList(pInput, pOutput);
    for (std::uint32_t i = 0; i < list.NumOfParams; ++i) {
        SCONFIG& entry = list.ConfigPtr[i];
        // The pins are asked about again for each entry, so one SET_CONFIG list may set the pins
        // first and other parameters after them. With the order reversed and no pins set, entry 0
        // already fails and nothing is applied.
        if (!IsPinParameter(entry.Parameter) && channel.Pins().Unset())
            throw j2534Error(channel.Session(), ERR_PIN_INVALID, L"Need to set J1962_PINS first");
        if (set) {
            // Logged before the call, so the log shows the value even when SetConfig throws. The
            // read branch logs afterwards, because the value is known only once GetConfig has
            // filled the caller's entry in place.
            LogConfigEntry(i, list.NumOfParams, entry);
            channel.SetConfig(entry.Parameter, entry.Value);
        } else {
            channel.GetConfig(entry.Parameter, entry.Value);
            LogConfigEntry(i, list.NumOfParams, entry);
        }
    }
}

// CLEAR_TX_BUFFER, CLEAR_RX_BUFFER, CLEAR_PERIODIC_MSGS, CLEAR_MSG_FILTERS.
void RunClear(cPassThruChannel& channel, std::uint32_t ioctlId, void* pInput, void* pOutput) {
    RequireNull(pInput, L"pInput");
    RequireNull(pOutput, L"pOutput");
    switch (ioctlId) {
        case CLEAR_TX_BUFFER: channel.ClearTx(); break;
        case CLEAR_RX_BUFFER: channel.ClearRx(); break;
        case CLEAR_PERIODIC_MSGS: channel.ClearPeriodics(); break;
        // Stands for CLEAR_MSG_FILTERS, the one remaining id that RunChannelIoctl passes. A
        // further id routed here without its own case would clear the filters.
        default: channel.ClearFilters(); break;
    }
}

// An IoctlID that belongs to a channel class other than the channel's.
[[noreturn]] void WrongClass(const cPassThruChannel& channel, const wchar_t* text) {
    // Being noreturn, it lets the cases in RunChannelIoctl end without a break or return; if it
    // could return, they would fall through into the next case.
    throw j2534Error(channel.Session(), ERR_INVALID_IOCTL_ID, text);
}

// FIVE_BAUD_INIT up to the class test: the arrays, the one address byte.
void CheckFiveBaudInit(void* pInput, void* pOutput) {
    // Each outer pointer is checked before the BytePtr inside it is read. The input is tested in
    // full before the output, so with both null the error names pInput.
    RequirePointer(pInput, L"pInput");
    const auto* in = static_cast<const SBYTE_ARRAY*>(pInput);
    RequirePointer(in->BytePtr, L"psbArrayIn->BytePtr");
    RequirePointer(pOutput, L"pOutput");
    const auto* out = static_cast<const SBYTE_ARRAY*>(pOutput);
    RequirePointer(out->BytePtr, L"psbArrayOut->BytePtr");
    if (in->NumOfBytes != 1)
        throw j2534Error(nullptr, ERR_INVALID_IOCTL_VALUE, L"pInput->NumOfBytes must be equal to 1");
    DumpByteArray(L"pInput", in);
    Log().Line(L"   pOutput NumOfBytes %d", out->NumOfBytes);
    // A short output array is only noted in the log; it does not refuse the call.
    if (out->NumOfBytes < 2) Log().Line(L"   pOutput NumOfBytes must be 2 in order to receive the key bytes!");
}

cISOSerial& KLineChannel(cPassThruChannel& channel) {
    auto* kline = dynamic_cast<cISOSerial*>(&channel);
    if (!kline) WrongClass(channel, L"This IoctlID is only valid for K-line channels");
    return *kline;
}

void FiveBaudInit(cPassThruChannel& channel, void* pInput, void* pOutput) {
    CheckFiveBaudInit(pInput, pOutput);
    cISOSerial& kline = KLineChannel(channel);
    const auto* in = static_cast<const SBYTE_ARRAY*>(pInput);
    auto* out = static_cast<SBYTE_ARRAY*>(pOutput);
    kline.FiveBaudInit(in->BytePtr[0], *out);
    DumpByteArray(L"pOutput out", out);
}

void FastInit(cPassThruChannel& channel, void* pInput, void* pOutput) {
    cISOSerial& kline = KLineChannel(channel);
    const auto* request = static_cast<const PASSTHRU_MSG*>(pInput);
    auto* response = static_cast<PASSTHRU_MSG*>(pOutput);
    DumpMsgArray(L"pInput", request, 1, eMsgForm::Transmit);
    kline.FastInit(request, response);
    DumpMsgArray(L"pOutput", response, 1, eMsgForm::Receive);
}

bool CarriesRepeats(std::uint32_t protocolId) {
    return protocolId == ISO9141 || protocolId == ISO9141_PS || protocolId == ISO14230 || protocolId == ISO14230_PS;
}

// START_REPEAT_MESSAGE. The input record: TimeInterval, Condition, then the
// message, the pattern and the mask.
void StartRepeat(cPassThruChannel& channel, void* pInput, void* pOutput) {
    // The protocol is tested before the pointers, so a channel without repeat messages gets
    // ERR_NOT_SUPPORTED even when pInput is null.
    if (!CarriesRepeats(channel.GetProtocolID()))
        throw j2534Error(channel.Session(), ERR_NOT_SUPPORTED,
                         L"This IoctlID is only implemented for Honda DiagH, ISO9141 and ISO14230");
    RequirePointer(pInput, L"pInput");
    const auto* record = static_cast<const std::uint8_t*>(pInput);
    sRepeatMessageSetup setup;
    // Fields are copied out by byte offset, so the record needs no particular alignment. With S =
    // sizeof(PASSTHRU_MSG), the interval is at 0, the condition at 4, the message at 8, the
    // pattern at 8+S and the mask at 8+2S. The caller must therefore supply 8+3S readable bytes;
    // the length cannot be checked here.
    std::memcpy(&setup.interval, record, 4);
    if (setup.interval < kMinRepeatInterval || setup.interval > kMaxRepeatInterval)
        throw j2534Error(channel.Session(), ERR_INVALID_TIME_INTERVAL,
                         wformat(L"TimeInterval (%d) must be between 5 and 65535", setup.interval));
    // Checked after the interval, so a bad interval is reported ahead of a null pOutput.
    RequirePointer(pOutput, L"pOutput");
    std::memcpy(&setup.condition, record + 4, 4);
    std::memcpy(&setup.message, record + 8, sizeof(PASSTHRU_MSG));
    std::memcpy(&setup.pattern, record + 8 + sizeof(PASSTHRU_MSG), sizeof(PASSTHRU_MSG));
    std::memcpy(&setup.mask, record + 8 + 2 * sizeof(PASSTHRU_MSG), sizeof(PASSTHRU_MSG));
    Log().Line(L"   %s with TimeInterval %d", names::PrintRepeatCondition(setup.condition), setup.interval);
    DumpMsg(L"pRepeatMsg", 0, setup.message, eMsgForm::Transmit);
    DumpMsg(L"pPatternMsg", 0, setup.pattern, eMsgForm::Transmit);
    DumpMsg(L"pMaskMsg", 0, setup.mask, eMsgForm::Transmit);
    // The check comes before the start, and the id is written only after StartRepeat returns. If
    // either throws, pOutput stays untouched.
    channel.CheckRepeatMsg(setup);
    const std::uint32_t id = channel.StartRepeat(setup);
    std::memcpy(pOutput, &id, sizeof id);
    Log().Line(L"   returning MsgID: %d", id);
}

void QueryRepeat(cPassThruChannel& channel, void* pInput, void* pOutput) {
    RequirePointer(pInput, L"pInput");
    RequirePointer(pOutput, L"pOutput");
    std::uint32_t id = 0;
    std::memcpy(&id, pInput, sizeof id);
    Log().Line(L"   MsgID: %d", id);
    // The caller gets a 32-bit 1 while the message is still repeating and 0 once it has ceased.
    const std::uint32_t running = channel.QueryRepeat(id) ? 1 : 0;
    std::memcpy(pOutput, &running, sizeof running);
    Log().Line(L"   Status: %s", running ? L"Repeat message transmission in progress, filter criteria not yet met"
                                         : L"Filter criteria met and repeat transmission ceased");
}

void StopRepeat(cPassThruChannel& channel, void* pInput, void* pOutput) {
    RequirePointer(pInput, L"pInput");
    // Unlike the query, stopping yields no result, so a non-null pOutput is refused before the id
    // is read.
    RequireNull(pOutput, L"pOutput");
    std::uint32_t id = 0;
    std::memcpy(&id, pInput, sizeof id);
    Log().Line(L"   MsgID: %d", id);
    channel.StopRepeat(id);
}

// PROTECT_J1939_ADDR: the 9 bytes are the address, then the 8-byte NAME.
void ProtectJ1939Address(cPassThruChannel& channel, void* pInput, void* pOutput) {
    auto* j1939 = dynamic_cast<cJ1939*>(&channel);
    if (!j1939) WrongClass(channel, L"This IoctlID is only valid for J1939");
    RequirePointer(pInput, L"pInput");
    const auto* in = static_cast<const SBYTE_ARRAY*>(pInput);
    RequirePointer(in->BytePtr, L"sb->BytePtr");
    if (in->NumOfBytes != 9)
        throw j2534Error(channel.Session(), ERR_INVALID_IOCTL_VALUE,
                         wformat(L"Value NumOfBytes (%ld) is wrong. must be 9", in->NumOfBytes));
    std::uint8_t bytes[9];
    std::memcpy(bytes, in->BytePtr, sizeof bytes);
    if (bytes[0] == 0xFE)
        throw j2534Error(channel.Session(), ERR_INVALID_IOCTL_VALUE, wformat(L"Source Address (%d) is invalid", bytes[0]));
    RequireNull(pOutput, L"pOutput");
    DumpByteArray(L"Protect Address", in);
    j1939->ProtectAddress(bytes);
}

// BECOME_MASTER: the poll id byte at pInput, nothing out. A channel
// without pins has no endpoint to ask: refused as every message call is.
void BecomeMaster(std::uint32_t channelId, void* pInput, void* pOutput) {
    const auto channel = LookupChannel(channelId);
    auto* uart = dynamic_cast<cGMUart*>(channel.get());
    if (!uart) WrongClass(*channel, L"This IoctlID is only valid for GM UART");
    RequirePointer(pInput, L"pInput");
    RequireNull(pOutput, L"pOutput");
    if (channel->Pins().Unset())
        throw j2534Error(channel->Session(), ERR_PIN_INVALID, L"Need to set J1962_PINS first");
    const std::uint8_t pollId = *static_cast<const std::uint8_t*>(pInput);
    Log().Line(L"   PollID: %d", pollId);
    uart->BecomeMaster(pollId);
}

}  // namespace

void RunChannelIoctl(std::uint32_t channelId, std::uint32_t ioctlId, void* pInput, void* pOutput) {
    switch (ioctlId) {
        case GET_CONFIG:
        case SET_CONFIG:
            RunConfig(*LookupChannel(channelId), ioctlId == SET_CONFIG, pInput, pOutput);
            return;
        case CLEAR_TX_BUFFER:
        case CLEAR_RX_BUFFER:
        case CLEAR_PERIODIC_MSGS:
        case CLEAR_MSG_FILTERS:
            RunClear(*LookupMessageChannel(channelId, true), ioctlId, pInput, pOutput);
            return;
        case START_REPEAT_MESSAGE: StartRepeat(*LookupMessageChannel(channelId, true), pInput, pOutput); return;
        case QUERY_REPEAT_MESSAGE: QueryRepeat(*LookupMessageChannel(channelId, true), pInput, pOutput); return;
        case STOP_REPEAT_MESSAGE: StopRepeat(*LookupMessageChannel(channelId, true), pInput, pOutput); return;
        case FIVE_BAUD_INIT: FiveBaudInit(*LookupMessageChannel(channelId, true), pInput, pOutput); return;
        case FAST_INIT: FastInit(*LookupMessageChannel(channelId, true), pInput, pOutput); return;
        case BECOME_MASTER: BecomeMaster(channelId, pInput, pOutput); return;
        case PROTECT_J1939_ADDR: ProtectJ1939Address(*LookupChannel(channelId), pInput, pOutput); return;
        // Protocols that PassThruConnect never connects.
        case CLEAR_FUNCT_MSG_LOOKUP_TABLE:
        case ADD_TO_FUNCT_MSG_LOOKUP_TABLE:
        case DELETE_FROM_FUNCT_MSG_LOOKUP_TABLE:
            WrongClass(*LookupMessageChannel(channelId, true), L"This IoctlID is only valid for J1850PWM");
        case SW_CAN_HS:
        case SW_CAN_NS: WrongClass(*LookupChannel(channelId), L"This IoctlID is only valid for SingleWire CAN");
        default:  // REQUEST_CONNECTION, TEARDOWN_CONNECTION
            WrongClass(*LookupChannel(channelId), L"This IoctlID is only valid for TP 2.0 or TP 1.6");
    }
}

}  // namespace kx::api
