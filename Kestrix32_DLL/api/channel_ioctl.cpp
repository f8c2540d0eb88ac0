#include "api/channel_ioctl.h"

#include "api/callframe.h"
#include "api/message_calls.h"
#include "channels/cPassThruChannel.h"
#include "wformat.h"

namespace kx::api {

namespace {

constexpr std::uint32_t kMaxConfigParams = 50;

bool IsPinParameter(std::uint32_t parameter) {
    return parameter == J1962_PINS || parameter == J1939_PINS || parameter == J1708_PINS;
}

void RunConfig(std::uint32_t channelId, bool set, void* pInput, void* pOutput) {
    std::shared_ptr<cPassThruChannel> channel = LookupMessageChannel(channelId, false);
    RequirePointer(pInput, L"pInput");
    auto* list = static_cast<SCONFIG_LIST*>(pInput);
    RequirePointer(list->ConfigPtr, L"((SCONFIG_LIST*)pInput)->ConfigPtr");
    if (list->NumOfParams == 0 || list->NumOfParams > kMaxConfigParams)
        throw j2534Error(nullptr, ERR_FAILED,
                         wformat(L"Value NumOfParams (%ld) is unresonable. Is pInput (0x%p) a bogus pointer?",
                                 static_cast<std::int32_t>(list->NumOfParams), pInput));
    RequireNull(pOutput, L"pOutput");
    Log().Line(L"   %ld parameter(s) at %p:", static_cast<std::int32_t>(list->NumOfParams),
               static_cast<const void*>(list->ConfigPtr));
    for (std::uint32_t i = 0; i < list->NumOfParams; ++i) {
        SCONFIG& entry = list->ConfigPtr[i];
        if (!IsPinParameter(entry.Parameter) && channel->Pins().Unset())
            throw j2534Error(channel->Session(), ERR_PIN_INVALID, L"Need to set J1962_PINS first");
        auto logLine = [&] {
            Log().Line(L"   [%ld/%ld] %s = %08x '%s'", static_cast<std::int32_t>(i + 1),
                       static_cast<std::int32_t>(list->NumOfParams), names::PrintConfigParam(entry.Parameter),
                       entry.Value, names::ConfigValueText(entry.Parameter, entry.Value));
        };
        if (set) {
            logLine();
            channel->SetConfig(entry.Parameter, entry.Value);
        } else {
            entry.Value = channel->GetConfig(entry.Parameter);
            logLine();
        }
    }
}

}  // namespace

bool RunChannelIoctl(std::uint32_t channelId, std::uint32_t ioctlId, void* pInput, void* pOutput) {
    switch (ioctlId) {
        case GET_CONFIG:
        case SET_CONFIG:
            RunConfig(channelId, ioctlId == SET_CONFIG, pInput, pOutput);
            return true;
        case CLEAR_TX_BUFFER:
        case CLEAR_RX_BUFFER:
        case CLEAR_PERIODIC_MSGS:
        case CLEAR_MSG_FILTERS:
            break;
        default:
            return false;
    }
    std::shared_ptr<cPassThruChannel> channel = LookupMessageChannel(channelId, true);
    RequireNull(pInput, L"pInput");
    RequireNull(pOutput, L"pOutput");
    switch (ioctlId) {
        case CLEAR_TX_BUFFER: channel->ClearTx(); break;
        case CLEAR_RX_BUFFER: channel->ClearRx(); break;
        case CLEAR_PERIODIC_MSGS: channel->ClearPeriodics(); break;
        default: channel->ClearFilters(); break;
    }
    return true;
}

}  // namespace kx::api
